#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runner/interrupt.h"
#include "runner/live_registry.h"
#include "runner/process.h"
#include "runner/process_steps.h"
#include "platform/win32_start.h"
#include "text/path.h"

namespace zell::runner {

namespace win32 = platform::win32;
namespace windows = platform::windows;

namespace {

using win32::Handle;

ProcessError error_of(ProcessErrorKind kind, DWORD error) {
  return {kind, win32::error_message(error)};
}

// One pipe from the child to us. Our reading end is overlapped, so a reader can stop waiting
// for data when told to; the child's writing end is an ordinary synchronous handle.
struct OutputPipe {
  Handle read;
  Handle write;
};

DWORD make_output_pipe(OutputPipe& pipe) {
  // Anonymous pipes cannot be overlapped, so this is a named pipe with a name no other pipe has
  // at this moment: FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name in use, and the next attempt
  // takes another.
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring name = L"\\\\.\\pipe\\zell-run-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(GetCurrentThreadId()) + L"-" +
                              std::to_wstring(now.QuadPart) + L"-" + std::to_wstring(attempt);
    pipe.read = Handle(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, nullptr));
    if (!pipe.read) {
      const DWORD error = GetLastError();
      if ((error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) && attempt < 64) continue;
      return error;
    }
    pipe.write = Handle(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!pipe.write) return GetLastError();
    return 0;
  }
}

// Reads `pipe` to its end into `sink`. When `wake` is signalled (the child has exited and its
// grace is over), takes what is already in the pipe and stops.
void drain(HANDLE pipe, HANDLE wake, detail::Capture& sink) {
  constexpr DWORD kChunk = 65536;
  std::array<char, kChunk> buffer;  // on the stack: reading never needs memory of its own
  const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return;
  const auto read_one = [&](bool stop_on_wake) -> bool {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    ResetEvent(event.get());
    DWORD n = 0;
    if (!ReadFile(pipe, buffer.data(), kChunk, nullptr, &overlapped)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) sink.reached_end = true;
      if (error != ERROR_IO_PENDING) return false;
      if (stop_on_wake) {
        const HANDLE handles[] = {event.get(), wake};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(pipe, &overlapped);
          if (GetOverlappedResult(pipe, &overlapped, &n, TRUE)) sink.append(buffer.data(), n);
          return false;
        }
      } else {
        CancelIoEx(pipe, &overlapped);  // no data at hand: do not wait for more
      }
    }
    if (!GetOverlappedResult(pipe, &overlapped, &n, TRUE)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) sink.reached_end = true;
      return false;
    }
    sink.append(buffer.data(), n);
    return true;
  };

  while (read_one(true)) {
  }
  if (WaitForSingleObject(wake, 0) != WAIT_OBJECT_0) return;
  // Woken: take what is already there, bounded, so that a descendant that writes without pause
  // cannot keep the run alive.
  for (std::size_t taken = 0; taken < 16 * kChunk;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) sink.reached_end = true;
      return;
    }
    if (available == 0) return;
    if (!read_one(false)) return;
    taken += available;
  }
}

int exit_code_of(DWORD code) { return static_cast<int>(code); }

// An exit code in the range of the system's error statuses (0xC0000000 to 0xCFFFFFFF: an access
// violation, a stack overflow, a failed fast fail) is how a process that crashed ends; a code a
// program passes to exit() itself (-1 is 0xFFFFFFFF) lies outside it.
std::optional<AbnormalEnd> abnormal_end_of(DWORD code) {
  if ((code & 0xF0000000u) != 0xC0000000u) return std::nullopt;
  return AbnormalEnd{AbnormalEnd::Kind::exception_status, static_cast<std::uint32_t>(code)};
}

// A child from its start until the run has collected it.
struct Child {
  // Its standard input: an empty anonymous pipe whose writing end is closed once the child runs.
  Handle in_read, in_write;
  OutputPipe out, err;
  // Signalled once the readers are to stop waiting for the ends of the streams.
  Handle wake;
  // The job of the child and everything it starts; empty where the system refused one.
  Handle job;
  win32::Started started;
  detail::LiveChild live;
  // What was still running in the job when the run ended.
  std::vector<LeftProcess> left;
};

void wake_readers(const Child& child) { SetEvent(child.wake.get()); }

Expected<void> make_pipes(Child& child) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) {
    return ProcessError{ProcessErrorKind::kStart,
                        "cannot create a pipe: " + win32::error_message(GetLastError())};
  }
  child.in_read = Handle(r);
  child.in_write = Handle(w);
  for (OutputPipe* pipe : {&child.out, &child.err}) {
    if (const DWORD e = make_output_pipe(*pipe)) {
      return ProcessError{ProcessErrorKind::kStart,
                          "cannot create a pipe: " + win32::error_message(e)};
    }
  }
  child.wake = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!child.wake) return error_of(ProcessErrorKind::kStart, GetLastError());
  return {};
}

// The child and everything it starts belong to a job of their own, so a time-out, an interrupt
// or the end of the run can end them all; closing the job's last handle ends them too, should
// this process die first. The limits allow no breakaway (neither JOB_OBJECT_LIMIT_BREAKAWAY_OK
// nor its silent form), so no process the child starts can leave the job. Where the system
// refuses a job (an enclosing job that forbids nesting), these end the child alone.
Handle make_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }
  return job;
}

// Starts the program suspended, with its pipes as its standard streams, and puts it in its job.
// It shares the suite's console: with one of its own (CREATE_NO_WINDOW) a handoff child's
// standard error stayed open past its exit under wine, which changed what the scenarios see.
Expected<void> spawn(const ProcessSpec& spec, Child& child) {
  // CreateProcessW names no directory in its error ("The directory name is invalid"): one the
  // child could not start in is named here, before anything runs.
  if (!spec.working_directory.empty()) {
    const DWORD attributes = GetFileAttributesW(spec.working_directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      const DWORD error =
          attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
      return ProcessError{ProcessErrorKind::kStart,
                          working_directory_error(spec.working_directory,
                                                  win32::error_message(error))};
    }
  }
  const auto env = windows::merge_environment(win32::inherited_environment(), spec.env_overrides,
                                              spec.env_removals);
  child.started = win32::start_process(
      spec.program, spec.args, env,
      {child.in_read.get(), child.out.write.get(), child.err.write.get()},
      CREATE_SUSPENDED, spec.working_directory);
  if (child.started.error != 0) {
    return ProcessError{ProcessErrorKind::kStart, text::path_text(spec.program) + ": " +
                                                      win32::error_message(child.started.error)};
  }
  if (child.job && !AssignProcessToJobObject(child.job.get(), child.started.process.get())) {
    child.job.reset();
  }
  return {};
}

// Starts the child and registers its job (or the process) with interrupt_runs; only then does
// the child run.
Expected<void> start_child(const ProcessSpec& spec, Child& child) {
  if (auto done = make_pipes(child); !done) return done;
  child.job = make_job();
  if (auto done = spawn(spec, child); !done) return done;

  child.live.handle = child.job ? child.job.get() : child.started.process.get();
  child.live.is_job = static_cast<bool>(child.job);
  if (!detail::register_child(child.live)) {
    detail::stop_child(child.live);
    WaitForSingleObject(child.started.process.get(), INFINITE);
    return detail::interrupted_error();
  }
  ResumeThread(child.started.thread.get());
  child.started.thread.reset();

  child.in_read.reset();
  child.out.write.reset();
  child.err.write.reset();
  child.in_write.reset();
  return {};
}

// Ends a run whose threads could not all be created: the child and its job are stopped, the
// readers that did start are woken and joined, and the child's end is awaited.
ProcessError abandon(Child& child, detail::StreamReaders& readers, std::error_code thread_error) {
  detail::stop_child(child.live);
  wake_readers(child);
  readers.join();
  WaitForSingleObject(child.started.process.get(), INFINITE);
  if (detail::unregister_child(child.live)) return detail::interrupted_error();
  return detail::thread_error(thread_error);
}

// Reads each output stream to its end on a thread of its own, until the readers are woken.
Expected<void> read_both_streams(Child& child, detail::StreamReaders& readers) {
  const HANDLE wake = child.wake.get();
  const auto read = [wake](HANDLE pipe, detail::Capture& sink) { drain(pipe, wake, sink); };
  if (const auto e = readers.start(read, child.out.read.get(), child.err.read.get())) {
    return abandon(child, readers, e);
  }
  return {};
}

// Waits at most `limit` for `process` to end; answers as WaitForSingleObject does. INFINITE is
// 0xFFFFFFFF: longer time-outs wait in steps below it.
DWORD wait_up_to(HANDLE process, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  auto left = ms < 0 ? 0 : ms;
  DWORD waited = WAIT_FAILED;
  do {
    const auto step = left > 0x7FFFFFFF ? 0x7FFFFFFF : left;
    waited = WaitForSingleObject(process, static_cast<DWORD>(step));
    left -= step;
  } while (waited == WAIT_TIMEOUT && left > 0);
  return waited;
}

// How waiting for the child ended.
struct Ending {
  bool timed_out = false;
  DWORD wait_error = 0;  // 0 or the error of waiting for the child
  DWORD code = 1;        // its exit code
  DWORD code_error = 0;  // 0 or the error of reading its exit code
};

// Waits for the child to exit; when `timeout` expires first, stops its job and waits for that.
Expected<Ending> wait_with_timeout(Child& child, detail::StreamReaders& /*readers*/,
                                   const std::optional<std::chrono::milliseconds>& timeout) {
  const HANDLE process = child.started.process.get();
  Ending ending;
  DWORD waited = WAIT_FAILED;
  if (timeout) {
    waited = wait_up_to(process, *timeout);
    if (waited == WAIT_TIMEOUT) {
      detail::stop_child(child.live);
      ending.timed_out = true;
      waited = WaitForSingleObject(process, INFINITE);
    }
  } else {
    waited = WaitForSingleObject(process, INFINITE);
  }
  ending.wait_error = waited == WAIT_OBJECT_0 ? 0 : GetLastError();
  if (ending.wait_error == 0 && !GetExitCodeProcess(process, &ending.code)) {
    ending.code_error = GetLastError();
  }
  return ending;
}

// The file name of process `pid`'s program, or "?" when it cannot be read.
std::string program_name(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return "?";
  std::array<wchar_t, 32768> path{};
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return "?";
  const std::string name =
      text::path_text(std::filesystem::path(std::wstring(path.data(), size)).filename());
  return name.empty() ? "?" : name;
}

// The processes of the child's job other than the child itself; none when the system does not
// tell.
std::vector<LeftProcess> processes_in_job(const Child& child) {
  std::vector<LeftProcess> left;
  try {
    constexpr DWORD kMost = 256;
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                      kMost * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (!QueryInformationJobObject(child.job.get(), JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(buffer.size()), nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
      return left;
    }
    const DWORD own = GetProcessId(child.started.process.get());
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList && i < kMost; ++i) {
      const auto pid = static_cast<DWORD>(list->ProcessIdList[i]);
      if (pid != own) left.push_back(LeftProcess{program_name(pid), false});
    }
  } catch (...) {
    // Out of memory: none named; the job is ended all the same.
  }
  return left;
}

// Gives the readers kOutputGrace to reach the ends of the streams, which a process the child
// started may still hold open; then stops what is left of the child's job and wakes them.
void grace_for_descendants(Child& child, detail::StreamReaders& readers, const Ending& ending) {
  if (!readers.finish_within(kOutputGrace)) {
    // As on POSIX: the readers take what is there and tell whether the streams had ended before
    // the job is stopped below.
    wake_readers(child);
    (void)readers.finish_within(std::chrono::seconds(10));
  }
  // The end of the run: nothing the child started in its job outlives it, and what was still
  // there is named to the caller. (After a time-out the job is ended already.)
  if (child.job && !ending.timed_out) child.left = processes_in_job(child);
  if (child.job || ending.wait_error != 0) detail::stop_child(child.live);
  wake_readers(child);
}

// Joins the readers, unregisters the child, and reports how the run ended.
Expected<ProcessOutput> collect(Child& child, detail::StreamReaders& readers,
                                const Ending& ending) {
  readers.join();
  if (detail::unregister_child(child.live)) return detail::interrupted_error();
  if (ending.wait_error != 0) return error_of(ProcessErrorKind::kWait, ending.wait_error);
  if (ending.code_error != 0) return error_of(ProcessErrorKind::kWait, ending.code_error);
  ProcessOutput output =
      readers.output(exit_code_of(ending.code), ending.timed_out, abnormal_end_of(ending.code));
  output.left_running = std::move(child.left);
  return output;
}

}  // namespace

Expected<ProcessOutput> run(const ProcessSpec& spec) {
  return detail::run_reporting_exceptions(spec, detail::run_in_steps<Child>, text::path_text);
}

}  // namespace zell::runner
