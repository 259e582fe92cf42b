// Opens the module that a command works on, with one-line errors for bad input.
#pragma once

#include "sim/module_loader.h"

#include <memory>
#include <string>

namespace quiran_sim {

/// The path given, or the shipped module beside this program when `path` is empty.
std::string ModulePath(const std::string& path);

/// The module with both exports resolved, or null and a line saying what is wrong.
std::unique_ptr<sim::LoadedModule> OpenModule(const std::string& path, std::string* error);

}  // namespace quiran_sim
