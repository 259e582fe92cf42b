// quiran-kernel-check: loads a kernel team's adapter library and runs the kernel checks.
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/module_loader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* Usage =
    "usage: quiran-kernel-check --adapter LIB [--only CHECK] [--junit FILE] [--module FILE]\n"
    "                           [--scenarios DIR]\n"
    "       quiran-kernel-check --list\n"
    "\n"
    "Runs the kernel checks against the kernel behind the adapter library LIB, which\n"
    "exports quiran_kernel_check_open_adapter. Exit status: 0 all passed, 1 a check\n"
    "failed, 2 bad usage or an adapter that does not load.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "quiran-kernel-check: %s\n%s", message.c_str(), Usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string adapter_path;
  quiran_kernel_check_options options{};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (argument == "--list") {
      for (std::uint32_t index = 0; quiran_kernel_check_name(index) != nullptr; ++index) {
        std::puts(quiran_kernel_check_name(index));
      }
      return 0;
    } else if (argument == "--adapter" && has_value) {
      adapter_path = argv[++i];
    } else if (argument == "--only" && has_value) {
      options.only = argv[++i];
    } else if (argument == "--junit" && has_value) {
      options.junit_path = argv[++i];
    } else if (argument == "--module" && has_value) {
      options.module_path = argv[++i];
    } else if (argument == "--scenarios" && has_value) {
      options.scenario_folder = argv[++i];
    } else {
      return UsageError("unknown or incomplete argument " + argument);
    }
  }
  if (adapter_path.empty()) {
    return UsageError("no adapter library given");
  }
  std::string error;
  // Loaded for the whole run: every check's kernel lives in it.
  const std::unique_ptr<sim::LoadedModule> library = sim::LoadedModule::Open(adapter_path, &error);
  if (library == nullptr) {
    std::fprintf(stderr, "quiran-kernel-check: %s: cannot load the adapter: %s\n",
                 adapter_path.c_str(), error.c_str());
    return 2;
  }
  void* symbol = library->Symbol(QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME);
  if (symbol == nullptr) {
    std::fprintf(stderr, "quiran-kernel-check: %s does not export %s\n", adapter_path.c_str(),
                 QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME);
    return 2;
  }
  quiran_kernel_check_open_function open;
  static_assert(sizeof(open) == sizeof(symbol), "a function pointer fits one word");
  std::memcpy(&open, &symbol, sizeof(open));
  return quiran_kernel_check_run(open, &options);
}
