// The organizing run's responsiveness on one large log: how soon the first
// progress comes, the longest wait between two event-loop passes, how soon
// a stop asked for is honoured, and the peak memory. Run by hand:
//
//   qovrim-sample log --bytes 400M --out $TMPDIR/big/FBIG/ROOM01.TXT
//   organize_bench $TMPDIR/big [--stop-after SECONDS] [--inline]
//
// The folder is a log folder whose every log is marked by the survey's
// defaults; with --stop-after the run is asked to stop that long after it
// began (the log then stays), else it archives the log (and deletes it:
// work on a copy).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/organize.h"
#include "engine/survey.h"
#include "shell/aside.h"
#include "shell/dialogs.h"
#include "shell/services.h"
#include "shell/shared_state.h"

namespace {

using namespace qovrim;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times every event-loop pass and progress step; asks to stop at a time.
// Work the run hands aside goes to a worker thread while the passes go
// on, as in the windows (unless --inline).
class TimingProgress : public Progress {
 public:
  TimingProgress(double stop_after_s, bool inline_work) : stop_after_s_(stop_after_s), inline_(inline_work) {}
  void run_aside(const std::function<void()>& work, const std::function<void()>& between = {}) override {
    if (inline_) {
      work();
      return;
    }
    ++asides_;
    run_on_worker(work, [&] {
      pump();
      if (between) between();
    });
  }
  void begin() { start_ = last_pump_ = Steady::now(); }
  void pump() override {
    const auto now = Steady::now();
    if (pumps_ == 0) first_pump_ = now - start_;
    if (now - last_pump_ > longest_gap_) {
      longest_gap_ = now - last_pump_;
      gap_after_ = last_stage_;
    }
    last_pump_ = now;
    ++pumps_;
  }
  void step(const RunStep& where) override {
    last_stage_ = where.stage + " " + std::to_string(where.bytes_done >> 20) + " MiB";
    if (steps_ == 0) first_step_ = Steady::now() - start_;
    ++steps_;
  }
  bool cancel_requested() override {
    if (stop_after_s_ <= 0) return false;
    const auto now = Steady::now();
    if (!asked_ && now - start_ >= std::chrono::duration<double>(stop_after_s_)) {
      asked_ = true;
      asked_at_ = now;
    }
    return asked_;
  }
  void report(Steady::time_point end) const {
    std::printf("first event pass  %.1f ms\nfirst step        %.1f ms\nlongest gap       %.1f ms\n"
                "event passes      %ld\nsteps             %ld\nwork run aside    %ld\n",
                ms(first_pump_), ms(first_step_), ms(std::max(longest_gap_, end - last_pump_)), pumps_, steps_,
                asides_);
    std::printf("longest gap after %s (last pass to the end %.1f ms)\n", gap_after_.c_str(), ms(end - last_pump_));
    if (asked_) std::printf("stop honoured in  %.1f ms\n", ms(end - asked_at_));
  }

 private:
  double stop_after_s_;
  bool inline_;
  long asides_ = 0;
  Steady::time_point start_, last_pump_, asked_at_;
  Steady::duration first_pump_{}, first_step_{}, longest_gap_{};
  long pumps_ = 0, steps_ = 0;
  bool asked_ = false;
  std::string last_stage_ = "start", gap_after_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: organize_bench LOGDIR [--stop-after SECONDS] [--inline]\n");
    return 2;
  }
  double stop_after = 0;
  bool inline_work = false;
  for (int k = 2; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--stop-after" && k + 1 < argc) stop_after = std::atof(argv[++k]);
    else if (a == "--inline") inline_work = true;
  }
  SharedState state;
  state.LOGDIR = argv[1];
  ScriptedDialogs dialogs;
  FixedTerminalProbe terminal(false);
  SystemClock clock;
  TimingProgress progress(stop_after, inline_work);
  Services services{dialogs, clock, terminal, progress};
  engine::SURVEY(state, services);
  state.KAKUNIN = false;
  state.FNAME_IN = false;
  const auto t0 = Steady::now();
  progress.begin();
  engine::RunReport r = engine::ARCHIVE_LOGS(state, services);
  const auto t1 = Steady::now();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("result            %d (archived %d, failed %d of %d)\nrun               %.1f ms\n",
              static_cast<int>(r.result), r.archived, r.failed, r.marked, ms(t1 - t0));
  progress.report(t1);
  std::printf("peak memory       %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  for (const auto& f : r.failures) std::printf("failure: %s\n", f.c_str());
  return 0;
}
