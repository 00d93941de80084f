#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/capture.h"
#include "platform/interrupt.h"
#include "platform/live_registry.h"
#include "platform/process.h"
#include "platform/win32_start.h"

namespace zell::platform {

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
    pipe.write = Handle(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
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
      if (GetLastError() != ERROR_IO_PENDING) return false;  // ERROR_BROKEN_PIPE: the end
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
    if (!GetOverlappedResult(pipe, &overlapped, &n, TRUE)) return false;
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
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    if (!read_one(false)) return;
    taken += available;
  }
}

int exit_code_of(DWORD code) { return static_cast<int>(code); }

ProcessError interrupted() { return {ProcessErrorKind::kInterrupted, kInterruptedDescription}; }

Expected<ProcessOutput> run_child(const ProcessSpec& spec) {
  if (runs_interrupted()) return interrupted();

  // Standard input: an empty anonymous pipe whose writing end is closed once the child runs.
  Handle in_read, in_write;
  {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) {
      return ProcessError{ProcessErrorKind::kStart,
                          "cannot create a pipe: " + win32::error_message(GetLastError())};
    }
    in_read = Handle(r);
    in_write = Handle(w);
  }
  OutputPipe out, err;
  for (OutputPipe* pipe : {&out, &err}) {
    if (const DWORD e = make_output_pipe(*pipe)) {
      return ProcessError{ProcessErrorKind::kStart,
                          "cannot create a pipe: " + win32::error_message(e)};
    }
  }
  const Handle wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake) return error_of(ProcessErrorKind::kStart, GetLastError());

  // The child and everything it starts belong to a job of their own, so a time-out, an
  // interrupt or the end of the run can end them all; closing the job's last handle ends them
  // too, should this process die first. Where the system refuses a job (an enclosing job that
  // forbids nesting), these end the child alone.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }

  const auto env = windows::merge_environment(win32::inherited_environment(), spec.env_overrides);
  win32::Started started = win32::start_process(
      spec.program, spec.args, env, {in_read.get(), out.write.get(), err.write.get()},
      CREATE_SUSPENDED);
  if (started.error != 0) {
    return ProcessError{ProcessErrorKind::kStart, win32::path_text(spec.program) + ": " +
                                                      win32::error_message(started.error)};
  }
  if (job && !AssignProcessToJobObject(job.get(), started.process.get())) job.reset();

  detail::LiveChild live;
  live.handle = job ? job.get() : started.process.get();
  live.is_job = static_cast<bool>(job);
  if (!detail::register_child(live)) {
    detail::stop_child(live);
    WaitForSingleObject(started.process.get(), INFINITE);
    return interrupted();
  }
  ResumeThread(started.thread.get());
  started.thread.reset();

  in_read.reset();
  out.write.reset();
  err.write.reset();
  in_write.reset();

  std::mutex mutex;
  std::condition_variable changed;
  int readers_done = 0;
  detail::Capture out_capture(spec.capture_limit), err_capture(spec.capture_limit);
  const auto reader = [&](HANDLE pipe, detail::Capture& sink) {
    drain(pipe, wake.get(), sink);
    std::lock_guard lock(mutex);
    ++readers_done;
    changed.notify_all();
  };

  std::thread out_reader, err_reader;
  // Nothing in the handlers allocates: the message is made once every thread has been joined.
  bool thread_failed = false;
  std::error_code thread_error;
  try {
    out_reader = std::thread(reader, out.read.get(), std::ref(out_capture));
    err_reader = std::thread(reader, err.read.get(), std::ref(err_capture));
  } catch (const std::system_error& e) {
    thread_failed = true;
    thread_error = e.code();
  } catch (const std::exception&) {
    thread_failed = true;
    thread_error = std::make_error_code(std::errc::not_enough_memory);
  }
  if (thread_failed) {
    detail::stop_child(live);
    SetEvent(wake.get());
    for (auto* t : {&out_reader, &err_reader}) {
      if (t->joinable()) t->join();
    }
    WaitForSingleObject(started.process.get(), INFINITE);
    if (detail::unregister_child(live)) return interrupted();
    return ProcessError{ProcessErrorKind::kThread,
                        "cannot create a thread: " + thread_error.message()};
  }

  bool timed_out = false;
  DWORD waited = WAIT_FAILED;
  if (spec.timeout) {
    const auto ms = spec.timeout->count();
    // INFINITE is 0xFFFFFFFF: longer time-outs wait in steps below it.
    auto left = ms < 0 ? 0 : ms;
    do {
      const auto step = left > 0x7FFFFFFF ? 0x7FFFFFFF : left;
      waited = WaitForSingleObject(started.process.get(), static_cast<DWORD>(step));
      left -= step;
    } while (waited == WAIT_TIMEOUT && left > 0);
    if (waited == WAIT_TIMEOUT) {
      detail::stop_child(live);
      timed_out = true;
      waited = WaitForSingleObject(started.process.get(), INFINITE);
    }
  } else {
    waited = WaitForSingleObject(started.process.get(), INFINITE);
  }
  const DWORD wait_error = waited == WAIT_OBJECT_0 ? 0 : GetLastError();

  DWORD code = 1;
  DWORD code_error = 0;
  if (wait_error == 0 && !GetExitCodeProcess(started.process.get(), &code)) {
    code_error = GetLastError();
  }

  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, kOutputGrace, [&] { return readers_done == 2; })) {
      lock.unlock();
      SetEvent(wake.get());
    }
  }
  // The end of the run: nothing the child started in its job outlives it.
  if (job || wait_error != 0) detail::stop_child(live);
  SetEvent(wake.get());
  out_reader.join();
  err_reader.join();

  if (detail::unregister_child(live)) return interrupted();
  if (wait_error != 0) return error_of(ProcessErrorKind::kWait, wait_error);
  if (code_error != 0) return error_of(ProcessErrorKind::kWait, code_error);
  ProcessOutput output;
  output.exit_code = timed_out ? 1 : exit_code_of(code);
  output.stdout_bytes = std::move(out_capture.bytes);
  output.stderr_bytes = std::move(err_capture.bytes);
  output.timed_out = timed_out;
  output.stdout_dropped = out_capture.dropped;
  output.stderr_dropped = err_capture.dropped;
  return output;
}

}  // namespace

Expected<ProcessOutput> run(const ProcessSpec& spec) {
  try {
    return run_child(spec);
  } catch (const std::bad_alloc&) {
    // Only the preparations before the child starts allocate without a net of their own.
    return ProcessError{ProcessErrorKind::kStart,
                        "cannot start " + win32::path_text(spec.program) + ": out of memory"};
  } catch (const std::exception& e) {
    return ProcessError{ProcessErrorKind::kStart,
                        "cannot start " + win32::path_text(spec.program) + ": " + e.what()};
  }
}

}  // namespace zell::platform
