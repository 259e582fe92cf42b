#include "tools/quiran_sim/validate_checks_last_release.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/isolation/child_process.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include "platform/windows_api.h"
#include "sim/isolation/child_command_line.h"
#include "sim/module_loader.h"
#else
#include <unistd.h>
#endif

namespace quiran_sim {

namespace {

/// Marks, on standard error, kernel calls that only a bridge's destruction makes: the
/// module must stop the process before any of them.
class DestructionMarks {
 public:
  explicit DestructionMarks(quiran::KernelObject* receiver)
      : receiver_(receiver), original_(receiver->table), table_(*receiver->table) {
    original_table_ = original_;
    table_.RemoveMessageHandler = &RemoveMessageHandler;
    table_.CloseObject = &CloseObject;
    receiver_->table = &table_;
  }
  ~DestructionMarks() { receiver_->table = original_; }
  DestructionMarks(const DestructionMarks&) = delete;
  DestructionMarks& operator=(const DestructionMarks&) = delete;

 private:
  static void Mark(const char* what) {
    std::fprintf(stderr, "destruction began: %s\n", what);
    std::fflush(stderr);
  }
  static std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject* self,
                                                    std::uint32_t message_class,
                                                    quiran::KernelObject* object) {
    Mark("RemoveMessageHandler");
    return original_table_->RemoveMessageHandler(self, message_class, object);
  }
  static std::int32_t ULK_CALL CloseObject(quiran::KernelObject* self) {
    Mark("CloseObject");
    return original_table_->CloseObject(self);
  }

  static const quiran::KernelObjectTable* original_table_;
  quiran::KernelObject* const receiver_;
  const quiran::KernelObjectTable* const original_;
  quiran::KernelObjectTable table_;
};

const quiran::KernelObjectTable* DestructionMarks::original_table_ = nullptr;

constexpr char StopLine[] =
    "quiran_bridge: the last reference to a bridge was released inside its own OnMessage";
constexpr char ReturnedLine[] = "the last Release inside OnMessage returned";
constexpr char WentOnLine[] = "the process went on after the last Release inside OnMessage";
constexpr char FailedLine[] = "the release's process failed: ";
constexpr unsigned ProcessSeconds = 10;

/// What a process ended so, having written `text`, shows of the module.
void RequireStopped(const sim::ChildEnd& end, const std::string& text) {
  Require(end.kind != sim::ChildEnd::Kind::NotStarted, end.how);
  Require(end.kind != sim::ChildEnd::Kind::TimedOut,
          "the process that released the last reference inside OnMessage " + end.how);
  const std::size_t failed = text.find(FailedLine);
  if (failed != std::string::npos) {
    const std::size_t reason = failed + sizeof FailedLine - 1;
    Require(false, text.substr(reason, text.find('\n', reason) - reason));
  }
  const std::size_t stop = text.find(StopLine);
  const std::size_t destruction = text.find("destruction began: ");
  if (destruction != std::string::npos && (stop == std::string::npos || destruction < stop)) {
    const std::size_t line_end = text.find('\n', destruction);
    Require(false, "the last Release inside OnMessage began the bridge's destruction (" +
                       text.substr(destruction, line_end - destruction) + ")");
  }
  Require(text.find(ReturnedLine) == std::string::npos,
          "the last Release inside OnMessage returned to the sink");
  Require(stop != std::string::npos,
          "the process that released the last reference inside OnMessage " + end.how +
              " without the line \"" + StopLine + "\" on standard error");
#if defined(_WIN32)
  // The C run time's abort ends the process with status 3, or as a fast fail.
  const bool aborted = end.kind == sim::ChildEnd::Kind::Crashed ||
                       (end.kind == sim::ChildEnd::Kind::Exited && end.code == 3);
#else
  const bool aborted = end.kind == sim::ChildEnd::Kind::Crashed;
#endif
  Require(aborted,
          "after the last Release inside OnMessage the process " + end.how + ", not aborted");
}

std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[512];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
    text.append(buffer, got);
  }
  return text;
}

void ReleaseInside(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructure(100, {{"v", 4, 8}});
  sim::StructureBuilder message(100, 16);
  kd::IQuiranService* bridge = session.Create();
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe (7,1)");
  session.host.sink.SetHandler([bridge](const kd::MessageKey&, ulk::IStorage*) {
    bridge->Release();
    std::fprintf(stderr, "%s\n", ReturnedLine);
    std::fflush(stderr);
  });
  const DestructionMarks marks(session.kernel.last_receiver());
  DeliverToKernel(session, 7, 1, message.payload());
}

}  // namespace

int ReleaseLastInsideOnMessage(const std::string& path) {
  const CheckResult result = RunGuarded(&ReleaseInside, path);
  if (!result.failure.empty()) {
    std::fprintf(stderr, "%s%s\n", FailedLine, result.failure.c_str());
    return 2;
  }
  std::fprintf(stderr, "%s\n", WentOnLine);
  std::fflush(stderr);
  return 0;
}

#if defined(_WIN32)

void LastReleaseInsideOnMessage(const std::string& path) {
  // This check runs in a process that must report; the one that must end is another.
  std::string error;
  const std::wstring program = sim::ThisProgram(&error);
  Require(!program.empty(), error);
  wchar_t folder[MAX_PATH + 1];
  wchar_t file[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  Require(length != 0 && length <= MAX_PATH && ::GetTempFileNameW(folder, L"qrs", 0, file) != 0,
          "no temporary file for the process's standard error");
  const std::wstring command_line = sim::QuoteArgument(program) + L" validate --module " +
                                    sim::QuoteArgument(sim::Widen(path)) +
                                    L" --release-last-inside-on-message";
  const sim::ChildEnd end =
      sim::RunChildProgramPrintingTo(program, command_line, ProcessSeconds, file);
  std::string text;
  if (std::FILE* written = ::_wfopen(file, L"rb")) {
    text = ReadAll(written);
    std::fclose(written);
  }
  ::DeleteFileW(file);
  RequireStopped(end, text);
}

#else

void LastReleaseInsideOnMessage(const std::string& path) {
  // What the process writes on standard error goes to a file that this one reads after.
  std::FILE* written = std::tmpfile();
  Require(written != nullptr, "no temporary file for the process's standard error");
  const int written_fd = fileno(written);
  const sim::ChildEnd end = sim::RunInChild(
      [&path, written_fd](std::string*) {
        ::dup2(written_fd, STDERR_FILENO);
        return ReleaseLastInsideOnMessage(path);
      },
      ProcessSeconds);
  const std::string text = ReadAll(written);
  std::fclose(written);
  RequireStopped(end, text);
}

#endif

}  // namespace quiran_sim
