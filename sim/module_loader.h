// Opens a built module by path and resolves its exports, so that tests and tools reach
// the module through the real binary boundary.
#pragma once

#include "quiran_bridge/exports.h"

#include <memory>
#include <string>

namespace sim {

class LoadedModule {
 public:
  /// Opens the module; on failure returns null and describes why in `*error`.
  static std::unique_ptr<LoadedModule> Open(const std::string& path, std::string* error);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  /// Whether the module at `path` is still in the process, opened by anyone.
  static bool IsInProcess(const std::string& path);

  /// The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

  template <class Function>
  Function Export(const char* name) const {
    return reinterpret_cast<Function>(Symbol(name));
  }

  ulk::GetObjectFactoryFunction get_object_factory = nullptr;
  ulk::CanUnloadModuleFunction can_unload_module = nullptr;
  const std::string& path() const { return path_; }

 private:
  /// Takes over an open handle and resolves the two exports.
  LoadedModule(void* handle, std::string path);
  void* handle_;
  std::string path_;
};

#if defined(_WIN32)
/// UTF-8 text as the wide text that Windows' own calls take (paths, command lines).
std::wstring Widen(const std::string& text);
#endif

/// The file name of a module built from target `stem` on this platform
/// (`libstem.so` or `stem.dll`).
std::string ModuleFileName(const std::string& stem);

/// The folder of the running executable, ending in a separator.
std::string ExecutableDirectory();

/// The path of module `stem` in the folder of the running executable, where the build
/// puts every module, test and tool.
std::string ModulePathNextToExecutable(const std::string& stem);

/// Where a program of the project finds module `stem` by default: next to itself (a build
/// tree, and every Windows install), else where an install puts modules beside its
/// programs (off Windows, lib/ of the same prefix).
std::string DefaultModulePath(const std::string& stem);

}  // namespace sim
