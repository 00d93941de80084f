#include "harness/report_channel.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace zell::harness {

namespace {

// Takes `lock` before `deadline`, trying every millisecond; answers whether it did.
template <class Deadline>
bool lock_by(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

Written ReportChannel::send(std::uint64_t turn, const ReportEvent& event, bool last,
                            ReportDeadline deadline) {
  std::unique_lock lock(mutex_, std::defer_lock);
  const auto my_turn = [&] { return next_turn_ == turn; };
  if (!deadline) {
    lock.lock();
    turned_.wait(lock, my_turn);
  } else if (!lock_by(lock, *deadline) || !turned_.wait_until(lock, *deadline, my_turn)) {
    stuck_ = true;
    return {};
  }
  // The next turn comes however this one ends (a reporter short of memory throws).
  struct NextTurn {
    ReportChannel& channel;
    ~NextTurn() {
      ++channel.next_turn_;
      channel.turned_.notify_all();
    }
  } next{*this};
  if (done_) return {};
  done_ = last;
  event(*reporter_);
  if (std::fflush(out_) == 0 && std::ferror(out_) == 0) return {};
  const int error = errno;
  done_ = true;
  return WriteFailure{name_, error};
}

Report::Report(Format format, const ReportSettings& settings, LogFile logfile,
               const std::optional<std::string>& path)
    : logfile_(std::move(logfile)), path_(path.value_or("")) {
  channels_.push_back(std::make_unique<ReportChannel>(make_reporter(format, stdout, settings),
                                                      stdout, "standard output"));
  if (!logfile_) return;
  ReportSettings plain = settings;
  plain.color = false;
  channels_.push_back(std::make_unique<ReportChannel>(
      make_reporter(format, logfile_.get(), plain), logfile_.get(), log_file_name(path_)));
}

Written Report::send(const ReportEvent& event, ReportDeadline deadline) {
  Written first;
  const std::uint64_t turn = turns_++;
  // The log file first: a standard output that blocks never keeps an event from it.
  for (auto channel = channels_.rbegin(); channel != channels_.rend(); ++channel) {
    auto met = (*channel)->send(turn, event, false, deadline);
    if (first) first = std::move(met);
  }
  return first;
}

void Report::end(Written& written, const std::function<void(Reporter&, const Written&)>& last,
                 ReportDeadline deadline) {
  const std::uint64_t turn = turns_++;
  // Standard output first: when its last write fails, the log file still says so.
  for (const auto& channel : channels_) {
    auto met = channel->send(turn, [&](Reporter& r) { last(r, written); }, true, deadline);
    if (written) written = std::move(met);
  }
}

void Report::close(Written& written) {
  if (!channels_.front()->stuck() && std::fflush(stdout) != 0) {
    note_write_failure(written, stdout, "standard output");
  }
  if (!logfile_) return;
  if (channels_.back()->stuck()) {
    (void)logfile_.release();  // closing would wait for the write that holds it
    return;
  }
  close_log_file(std::move(logfile_), path_, written);
}

bool Report::stuck() const {
  for (const auto& channel : channels_) {
    if (channel->stuck()) return true;
  }
  return false;
}

}  // namespace zell::harness
