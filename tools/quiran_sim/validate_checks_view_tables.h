// The check of field tables that hold nothing, and of names that appear twice.
#pragma once

#include <string>

namespace quiran_sim {

void FieldTables(const std::string& path);

}  // namespace quiran_sim
