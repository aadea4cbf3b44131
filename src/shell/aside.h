// Work that runs beside the window (Progress::run_aside): the worker thread
// with the passes of the waiting thread, and what the work reports to the
// run while it runs there.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qovrim {

// Runs `work` on a thread of its own and `pass` on this thread until the
// work is done: at once, then at least every `every` (sooner when the work
// ends). An exception of the work is thrown again here. What a window's
// run_aside does, with a pass of its event loop.
void run_on_worker(const std::function<void()>& work, const std::function<void()>& pass,
                   std::chrono::milliseconds every = std::chrono::milliseconds(20));

// Where work that may run aside reports to: made on the run's own thread.
// report() from that thread (the work ran here and now) hands the report to
// `show` at once and returns what it says (go on or stop); from any other
// thread it keeps the latest report for deliver() and returns whether the
// run still goes on. deliver(), on the run's own thread between passes,
// shows the report kept (if any) and notes a stop that `show` or `stop`
// asks for, which the work sees at its next report.
template <class Report>
class AsideReports {
 public:
  using Show = std::function<bool(const Report&)>;
  explicit AsideReports(Show show) : show_(std::move(show)), owner_(std::this_thread::get_id()) {}

  bool report(const Report& r) {
    if (std::this_thread::get_id() == owner_) {
      if (!show_(r)) stopped_ = true;
      return !stopped_;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    latest_ = r;
    return !stopped_;
  }

  void deliver(const std::function<bool()>& stop = {}) {
    std::optional<Report> r;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      r.swap(latest_);
    }
    if (r && !show_(*r)) stopped_ = true;
    if (stop && stop()) stopped_ = true;
  }

  bool stopped() const { return stopped_; }

 private:
  Show show_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::optional<Report> latest_;
  std::atomic<bool> stopped_{false};
};

}  // namespace qovrim
