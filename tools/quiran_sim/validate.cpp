#include "tools/quiran_sim/validate.h"

#include "tools/quiran_sim/module_file.h"
#include "tools/quiran_sim/validate_checks.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace quiran_sim {

namespace {

struct Outcome {
  bool passed = false;
  std::string reason;
};

void Report(const ValidateCheck& check, const Outcome& outcome, bool json) {
  if (json) {
    nlohmann::ordered_json line;
    line["check"] = check.name;
    line["passed"] = outcome.passed;
    if (!outcome.passed) {
      line["reason"] = outcome.reason;
    }
    std::puts(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else if (outcome.passed) {
    std::printf("PASS %s\n", check.name);
  } else {
    std::printf("FAIL %s: %s\n", check.name, outcome.reason.c_str());
  }
  std::fflush(stdout);
}

#if defined(_WIN32)

const char* running_check = nullptr;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "quiran-sim: validate crashed in check %s (exception 0x%08lX)\n",
               running_check != nullptr ? running_check : "(none)",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  std::fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;
}

/// One process under Windows: a crash ends the run, and the filter says in which check.
Outcome RunCheck(const ValidateCheck& check, const std::string& module_path) {
  running_check = check.name;
  ::SetUnhandledExceptionFilter(&ReportCrash);
  Outcome outcome;
  outcome.reason = check.run(module_path);
  outcome.passed = outcome.reason.empty();
  running_check = nullptr;
  return outcome;
}

#else

/// Each check in a child process of its own: a crash or a sanitizer report fails that
/// check alone, and no check sees what another left behind.
Outcome RunCheck(const ValidateCheck& check, const std::string& module_path) {
  int channel[2];
  if (::pipe(channel) != 0) {
    return {false, std::string("cannot make a pipe: ") + std::strerror(errno)};
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return {false, std::string("cannot start a child process: ") + std::strerror(errno)};
  }
  if (child == 0) {
    ::close(channel[0]);
    const std::string reason = check.run(module_path);
    std::size_t written = 0;
    while (written < reason.size()) {
      const ssize_t now = ::write(channel[1], reason.data() + written, reason.size() - written);
      if (now <= 0) {
        break;
      }
      written += static_cast<std::size_t>(now);
    }
    ::close(channel[1]);
    std::exit(reason.empty() ? 0 : 1);
  }
  ::close(channel[1]);
  std::string reason;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(channel[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    reason.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    return {false, "crashed with signal " + std::to_string(WTERMSIG(status)) + " (" +
                       ::strsignal(WTERMSIG(status)) + ")"};
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0 && reason.empty()) {
    return {true, std::string()};
  }
  if (reason.empty()) {
    reason = "the check's process ended with status " + std::to_string(code) +
             " (a sanitizer report on standard error, if any, says why)";
  }
  return {false, reason};
}

#endif

}  // namespace

int Validate(const Options& options) {
  const std::string path = ModulePath(options.module);
  const std::vector<ValidateCheck>& checks = ValidateChecks();
  std::vector<const ValidateCheck*> chosen;
  for (const ValidateCheck& check : checks) {
    if (options.only.empty() || options.only == check.name) {
      chosen.push_back(&check);
    }
  }
  if (chosen.empty()) {
    std::string names;
    for (const ValidateCheck& check : checks) {
      names += std::string(names.empty() ? "" : ", ") + check.name;
    }
    std::fprintf(stderr, "quiran-sim: no check is named \"%s\"; the checks are %s\n",
                 options.only.c_str(), names.c_str());
    return 2;
  }
  {
    // Bad input is told apart from a failing check.
    std::string error;
    if (OpenModule(path, &error) == nullptr) {
      std::fprintf(stderr, "quiran-sim: %s\n", error.c_str());
      return 2;
    }
  }
  std::size_t failed = 0;
  for (const ValidateCheck* check : chosen) {
    const Outcome outcome = RunCheck(*check, path);
    failed += outcome.passed ? 0 : 1;
    Report(*check, outcome, options.json);
  }
  if (options.json) {
    nlohmann::ordered_json line;
    line["checks"] = chosen.size();
    line["passed"] = chosen.size() - failed;
    line["failed"] = failed;
    std::puts(line.dump().c_str());
  } else {
    std::printf("%zu %s: %zu passed, %zu failed\n", chosen.size(),
                chosen.size() == 1 ? "check" : "checks", chosen.size() - failed, failed);
  }
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

}  // namespace quiran_sim
