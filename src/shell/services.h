// The outside world as the program's procedures see it: the dialog service,
// the clock and the terminal probe. Tests hand in scripted ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/dialogs.h"
#include "shell/messages.h"

namespace qovrim {

// The system date and time, local time: "YYYY-MM-DD" and "hh:mm:ss".
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string date_text() const = 0;
  virtual std::string time_text() const = 0;
};

class SystemClock : public Clock {
 public:
  std::string date_text() const override;
  std::string time_text() const override;
};

class FixedClock : public Clock {
 public:
  FixedClock(std::string date, std::string time) : date_(std::move(date)), time_(std::move(time)) {}
  void set(std::string date, std::string time) { date_ = std::move(date); time_ = std::move(time); }
  std::string date_text() const override { return date_; }
  std::string time_text() const override { return time_; }
 private:
  std::string date_, time_;
};

// Is the NifTerm terminal running?
class TerminalProbe {
 public:
  virtual ~TerminalProbe() = default;
  virtual bool running() const = 0;
};

// Is this program name (a process's command word or executable name, with
// or without its folder) the terminal's, NIFTERM.EXE in any letter case?
bool is_terminal_name(std::string_view program);

// True when a running process's executable name is NIFTERM.EXE in any
// letter case (the terminal runs under a Windows compatibility layer).
class ProcessTerminalProbe : public TerminalProbe {
 public:
  bool running() const override;
};

class FixedTerminalProbe : public TerminalProbe {
 public:
  explicit FixedTerminalProbe(bool running = false) : running_(running) {}
  void set(bool r) { running_ = r; }
  bool running() const override { return running_; }
 private:
  bool running_;
};

// Where a long run stands: the item being worked on among all of the run
// ("3 / 30" logs), what is done to it and the bytes of that stage.
struct RunStep {
  int index = 0;                 // 1-based number of the item being worked on
  int count = 0;                 // items in the run
  std::string item;              // UTF-8: the item ("FCOOK ROOM01.TXT")
  std::string stage;             // UTF-8: what is being done ("圧縮中", "確認中")
  std::uint64_t bytes_done = 0;  // bytes of the stage done
  std::uint64_t bytes_total = 0; // bytes the stage reads
};

// Progress of a long run as a window shows it: the status line text, the
// wait cursor, where the run stands, and a pass of the event loop so the
// window stays alive (the runs call pump at least every 100 ms). A run
// that counts what it has done reports "done of total" with count(); one
// that works through items and stages reports where it stands with step().
// A run asks cancel_requested at its safe points (where stopping leaves
// nothing half done) and stops there when it is true. The engine calls it;
// the command-line face prints or ignores.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void status(std::string_view /*utf8*/) {}  // the window's status line
  virtual void busy(bool /*on*/) {}                  // wait cursor on or off
  virtual void pump() {}                             // let pending window events run
  virtual void count(std::int64_t /*done*/, std::int64_t /*total*/) {}  // "n / N"
  virtual void step(const RunStep& /*where*/) {}     // where the run stands
  virtual void finished() {}                         // the run is over: hide what step showed
  virtual bool cancel_requested() { return false; }  // has the user asked to stop?
  // Runs a piece of the run that may wait on the disk for a long time (a
  // large file's deletion, a flush, an archive written and read back) and
  // returns when it is done. A window runs it on a worker thread and keeps
  // serving its events meanwhile, calling `between` on its own thread after
  // every pass (where the run shows what the work reported and passes on a
  // stop asked for: shell/aside.h); the command line and tests run it here
  // and now. The work touches no window and asks no question.
  virtual void run_aside(const std::function<void()>& work, const std::function<void()>& /*between*/ = {}) {
    work();
  }
};

// Progress that shows nothing.
Progress& null_progress();

struct SharedState;

// What a test puts in place of a part of the program that would wait for a
// person or end the process: a folder or file picker (it sets the shared
// variables a real picker hands back) and the program's ending. Empty: the
// real thing. `step` is called before each file-changing step of the
// organizing run and of its journal's replay (link, archiver call,
// deletion, list rewrite, journal record, history line) with a short
// description; the crash tests kill the process there. Empty: no call.
struct StandIns {
  std::function<void(SharedState&)> pick_directory;
  std::function<void(SharedState&)> pick_file;
  std::function<void()> quit;
  std::function<void(const char* step)> step;
};

struct Services {
  DialogService& dialogs;
  const Clock& clock;
  const TerminalProbe& terminal;
  Progress& progress = null_progress();
  StandIns stand_ins = {};
};

// The same services reporting to another progress (a window's own bar).
inline Services with_progress(const Services& s, Progress& progress) {
  return Services{s.dialogs, s.clock, s.terminal, progress, s.stand_ins};
}

inline bool TERMINAL_RUNNING(const Services& s) { return s.terminal.running(); }

}  // namespace qovrim
