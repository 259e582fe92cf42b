/*
 * Runs the checks that the options pick against one module and turns their outcome into output and
 * an exit code. Validate first serves the special modes (the listing, the release inside
 * OnMessage, the child that reports to its parent). Otherwise it probes the module and runs the
 * chosen checks one after another through RunCheckIsolated. Each result becomes a record that
 * Report prints at once and that the optional JUnit report takes at the end. Such a run gives 0
 * when no check failed, 1 when one did, and 2 for bad input or an unwritten report.
 */
#include "tools/quiran_sim/validate.h"

#include "tools/quiran_sim/module_file.h"
#include "tools/quiran_sim/validate_check_list.h"
#include "tools/quiran_sim/validate_checks_last_release.h"
#include "tools/quiran_sim/validate_isolation.h"
#include "tools/quiran_sim/validate_junit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include "platform/windows_api.h"
#include "sim/isolation/child_process.h"

#include <optional>
#endif

namespace quiran_sim {

namespace {

// An empty failure string is what marks a pass, here and in the tally, so a check that failed
// without giving a text would be shown as PASS. Notes are printed for passes and failures alike.
void Report(const CheckRecord& record, bool json) {
  const CheckResult& result = record.result;
  if (json) {
    nlohmann::ordered_json line;
    line["check"] = record.check->name;
    line["level"] = LevelName(record.check->level);
    line["passed"] = result.failure.empty();
    if (!result.failure.empty()) {
      line["reason"] = result.failure;
    }
    if (!result.notes.empty()) {
      line["notes"] = result.notes;
    }
    // Reasons and notes can hold bytes that are no valid UTF-8; the replace handler writes U+FFFD
    // for them, where the default handler would throw. The indent of -1 keeps each record on one
    // line.
    std::puts(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    if (result.failure.empty()) {
      std::printf("PASS %s\n", record.check->name);
    } else {
      std::printf("FAIL %s (%s): %s\n", record.check->name, LevelName(record.check->level),
                  result.failure.c_str());
    }
    for (const std::string& note : result.notes) {
      std::printf("  note: %s\n", note.c_str());
    }
  }
  // Flushed after each check, so that a reader behind a pipe sees a result when it is there and
  // not when the buffer fills.
  std::fflush(stdout);
}

/// Each check on two lines: name, level and what a pass establishes, then the ids of the
/// rules it covers, as the docs' anchors name them.
int List() {
  // The longest name sets the first column: with creation-failures-leave-nothing it is 31 wide,
  // and "exports" gets 24 spaces after it. The level column is 9 wide, the length of "hardening".
  std::size_t width = 0;
  for (const ValidateCheck& check : ValidateChecks()) {
    width = std::max(width, std::char_traits<char>::length(check.name));
  }
  for (const ValidateCheck& check : ValidateChecks()) {
    std::printf("%-*s  %-9s  %s\n", static_cast<int>(width), check.name, LevelName(check.level),
                check.establishes);
    std::string rules;
    for (const char* rule : check.rules) {
      rules += std::string(rules.empty() ? "" : " ") + rule;
    }
    std::printf("%-*s  rules: %s\n", static_cast<int>(width), "", rules.c_str());
  }
  return 0;
}

// An empty option matches every check, and two given options must both match: --only exports with
// the level hardening picks nothing, as exports is a contract check.
bool Chosen(const ValidateCheck& check, const Options& options) {
  return (options.only.empty() || options.only == check.name) &&
         (options.level.empty() || options.level == LevelName(check.level));
}

#if defined(_WIN32)
// As the top-level filter, this value lets Windows end the process without handing the fault on to
// error reporting.
LONG WINAPI EndOnFault(EXCEPTION_POINTERS*) {
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

/// The child's side: the one check, in this process, and its report for the parent.
int ReportToParent(const ValidateCheck& check, const std::string& path,
                   const std::string& channel_name) {
#if defined(_WIN32)
  // Taken before the module is loaded, so that nothing the module starts inherits it.
  const std::optional<sim::ReportChannel> channel = sim::ReportChannel::Take(channel_name);
  if (!channel) {
    std::fprintf(stderr, "quiran-sim: --report-to-parent names no report channel\n");
    return 2;
  }
  // A fault ends this process with the exception's code, which the parent reads;
  // no dialog and no debugger.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(&EndOnFault);
  // The exit code says whether the report was sent, not whether the check passed: a failing check
  // whose report arrives still gives 0, and its failure is in the report.
  return channel->Send(EncodeReport(check.run(path))) ? 0 : 1;
#else
  static_cast<void>(check);
  static_cast<void>(path);
  static_cast<void>(channel_name);
  std::fprintf(stderr,
               "quiran-sim: --report-to-parent is for validate's own child processes "
               "on Windows\n");
  return 2;
#endif
}

}  // namespace

int Validate(const Options& options) {
  if (options.list) {
    return List();
  }
  const std::string path = ModulePath(options.module);
  if (options.release_last_inside_on_message) {
#if defined(_WIN32)
    // Its end is the answer: no dialog and no debugger.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(&EndOnFault);
#endif
    return ReleaseLastInsideOnMessage(path);
  }
  const std::vector<ValidateCheck>& checks = ValidateChecks();
  std::vector<const ValidateCheck*> chosen;
  for (const ValidateCheck& check : checks) {
    if (Chosen(check, options)) {
      chosen.push_back(&check);
    }
  }
  if (chosen.empty()) {
    // Only --only can leave nothing: every level has checks.
    std::string names;
    // Only the name is cleared and the level stays, so the message lists just the names that would
    // have worked with the level given.
    Options any_name = options;
    any_name.only.clear();
    for (const ValidateCheck& check : checks) {
      if (Chosen(check, any_name)) {
        names += std::string(names.empty() ? "" : ", ") + check.name;
      }
    }
    const std::string kind = options.level.empty() ? "" : options.level + " ";
    std::fprintf(stderr, "quiran-sim: no %scheck is named \"%s\"; the %schecks are %s\n",
                 kind.c_str(), options.only.c_str(), kind.c_str(), names.c_str());
    return 2;
  }
  // The child branches off before the probe below, so the module is not opened here ahead of the
  // one check that the child runs.
  if (!options.report_channel.empty()) {
    return ReportToParent(*chosen.front(), path, options.report_channel);
  }
  {
    // Bad input is told apart from a failing check.
    std::string error;
    if (OpenModule(path, &error) == nullptr) {
      std::fprintf(stderr, "quiran-sim: %s\n", error.c_str());
      return 2;
    }
  }
  std::vector<CheckRecord> records;
  std::size_t failed = 0;
  std::size_t failed_contract = 0;
  for (const ValidateCheck* check : chosen) {
    const auto start = std::chrono::steady_clock::now();
    CheckResult result = RunCheckIsolated(*check, path, options.check_seconds);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    records.push_back({check, std::move(result), took.count()});
    if (!records.back().result.failure.empty()) {
      ++failed;
      // Counts the contract failures among the failed ones; the hardening failures are the
      // difference. With 5 failed and 3 of them contract, the tally shows 2 hardening.
      failed_contract += check->level == CheckLevel::Contract ? 1 : 0;
    }
    Report(records.back(), options.json);
  }
  if (options.json) {
    nlohmann::ordered_json line;
    line["checks"] = chosen.size();
    line["passed"] = chosen.size() - failed;
    line["failed"] = failed;
    line["failed_contract"] = failed_contract;
    line["failed_hardening"] = failed - failed_contract;
    std::puts(line.dump().c_str());
  } else {
    // The levels of the failures: a contract failure breaks what every module must do.
    std::string levels;
    if (failed != 0) {
      levels = " (" + std::to_string(failed_contract) + " contract, " +
               std::to_string(failed - failed_contract) + " hardening)";
    }
    std::printf("%zu %s: %zu passed, %zu failed%s\n", chosen.size(),
                chosen.size() == 1 ? "check" : "checks", chosen.size() - failed, failed,
                levels.c_str());
  }
  std::fflush(stdout);
  // Written after the tally is flushed, so a path that cannot be written costs no results on
  // standard output. It gives 2 even when no check failed.
  if (!options.junit.empty() && !WriteJUnitReport(options.junit, path, records)) {
    std::fprintf(stderr, "quiran-sim: %s: cannot write the JUnit report\n", options.junit.c_str());
    return 2;
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace quiran_sim
