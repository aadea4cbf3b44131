/*
 * Loops on the calling thread between pass and a timed wait while a second thread runs the work.
 */
#include "shell/aside.h"

#include <condition_variable>
#include <exception>

namespace qovrim {

void run_on_worker(const std::function<void()>& work, const std::function<void()>& pass,
                   std::chrono::milliseconds every) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
    ended.notify_one();
  });
  for (;;) {
    if (pass) pass();
    std::unique_lock<std::mutex> hold(mutex);
    if (ended.wait_for(hold, every, [&] { return done; })) break;
  }
  // Joining first means the worker has finished with failure before it is read; the extra pass
  // follows the work's last report.
  worker.join();
  if (pass) pass();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qovrim
