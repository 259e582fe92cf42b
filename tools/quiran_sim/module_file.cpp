#include "tools/quiran_sim/module_file.h"

#include "quiran_bridge/exports.h"

namespace quiran_sim {

std::string ModulePath(const std::string& path) {
  return path.empty() ? sim::DefaultModulePath("quiran_bridge") : path;
}

std::unique_ptr<sim::LoadedModule> OpenModule(const std::string& path, std::string* error) {
  std::string reason;
  std::unique_ptr<sim::LoadedModule> module = sim::LoadedModule::Open(path, &reason);
  if (module == nullptr) {
    *error = path + ": cannot load the module: " + reason;
    return nullptr;
  }
  if (module->get_object_factory == nullptr || module->can_unload_module == nullptr) {
    *error = path + ": not a ulk module: it lacks the export " +
             (module->get_object_factory == nullptr ? ulk::GetObjectFactoryExportName
                                                    : ulk::CanUnloadModuleExportName);
    return nullptr;
  }
  return module;
}

}  // namespace quiran_sim
