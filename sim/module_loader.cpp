#include "sim/module_loader.h"

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

#include <cstdio>
#include <vector>

namespace sim {

#if defined(_WIN32)

// Calls Windows twice: first without a buffer to learn the number of wide units, then to fill a
// string of that size. Empty text is handled apart because MultiByteToWideChar treats a length of
// 0 as an error.
std::wstring Widen(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int count =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], count);
  return wide;
}

namespace {

// The reverse of Widen, with the same two calls and the same reason for handling empty text apart.
std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) {
    return std::string();
  }
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], count,
                        nullptr, nullptr);
  return text;
}
}  // namespace

std::unique_ptr<LoadedModule> LoadedModule::Open(const std::string& path, std::string* error) {
  HMODULE handle = ::LoadLibraryW(Widen(path).c_str());
  if (handle == nullptr) {
    *error = "LoadLibraryW failed with error " + std::to_string(::GetLastError());
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle, path));
}

LoadedModule::~LoadedModule() {
  ::FreeLibrary(static_cast<HMODULE>(handle_));
}

// GetModuleHandleW does not raise the module's reference count, so there is nothing to release
// here.
bool LoadedModule::IsInProcess(const std::string& path) {
  return ::GetModuleHandleW(Widen(path).c_str()) != nullptr;
}

void* LoadedModule::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string ModuleFileName(const std::string& stem) {
  return stem + ".dll";
}

std::string ExecutableDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that does not fit is cut off and the buffer's full size returned, so only a smaller
    // length proves that the path is whole; otherwise the buffer doubles and the call is repeated.
    if (length < buffer.size()) {
      std::wstring path(buffer.data(), length);
      return Narrow(path.substr(0, path.find_last_of(L"\\/") + 1));
    }
    buffer.resize(buffer.size() * 2);
  }
}

#else

std::unique_ptr<LoadedModule> LoadedModule::Open(const std::string& path, std::string* error) {
  // RTLD_LOCAL: the module's symbols must not stand in for anyone else's.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which must not be assigned to a string.
    const char* reason = ::dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle, path));
}

LoadedModule::~LoadedModule() {
  ::dlclose(handle_);
}

bool LoadedModule::IsInProcess(const std::string& path) {
  // RTLD_NOLOAD opens only what is open already, and counts one more opening.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  ::dlclose(handle);
  return true;
}

void* LoadedModule::Symbol(const char* name) const {
  return ::dlsym(handle_, name);
}

std::string ModuleFileName(const std::string& stem) {
  return "lib" + stem + ".so";
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    // readlink cuts a long path without an error and adds no terminator. The length therefore
    // bounds the string, and a completely filled buffer counts as cut off.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return "./";
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(length));
      // Keeps the last separator: "/opt/bin/tool" gives "/opt/bin/", to which a file name can be
      // appended directly.
      return path.substr(0, path.find_last_of('/') + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

#endif

// The exports are resolved in the body because Symbol needs handle_ to be set. A missing export
// leaves its pointer null and Open still succeeds, so callers must test the pointer before using
// it.
LoadedModule::LoadedModule(void* handle, std::string path)
    : handle_(handle), path_(std::move(path)) {
  get_object_factory = Export<ulk::GetObjectFactoryFunction>(ulk::GetObjectFactoryExportName);
  can_unload_module = Export<ulk::CanUnloadModuleFunction>(ulk::CanUnloadModuleExportName);
}

std::string ModulePathNextToExecutable(const std::string& stem) {
  return ExecutableDirectory() + ModuleFileName(stem);
}

namespace {

bool FileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  std::fclose(file);
  return true;
}

}  // namespace

std::string DefaultModulePath(const std::string& stem) {
  const std::string beside = ModulePathNextToExecutable(stem);
  // The install's library folder seen from its program folder, e.g. "../lib".
  const std::string installed =
      ExecutableDirectory() + ULK_LIBDIR_FROM_BINDIR + "/" + ModuleFileName(stem);
  return FileExists(beside) || !FileExists(installed) ? beside : installed;
}

}  // namespace sim
