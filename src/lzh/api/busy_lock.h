// The archiver's lock: held while a command runs, so that two programs of
// one user never write one archive at once, and asked by LhaGetRunning.
//
// Every user has a lock of their own, in a folder only that user may
// enter: another user's archiving never blocks your runs, and no one can
// plant a file there that blocks you for good. The program holding the
// lock writes its name into it, so that a refused run can say who is busy.
#pragma once

#include <string>

namespace qovrim::lzh {

// Where the lock lives, or why it cannot live anywhere.
struct LockPlace {
  std::string path;     // native path of the lock file; empty when there is none
  std::string problem;  // UTF-8, one line: why no private place was found
};

// $QOVRIM_LHA_LOCK when set (tests give each run its own lock); else
// qovrim-lha.lock in $XDG_RUNTIME_DIR when that is a folder of this user's
// that no one else may enter; else qovrim-lha.lock in the folder
// "qovrim-UID" of the temporary folder ($TMPDIR, else /tmp), created with
// mode 0700. A folder of that name that another user owns, that others may
// enter or that is a link is refused, never used.
LockPlace busy_lock_place();
std::string busy_lock_path();

// The name a holder records in the lock: this program's name unless set.
void set_lock_holder_name(std::string name);

class BusyLock {
 public:
  BusyLock() = default;
  ~BusyLock();
  BusyLock(const BusyLock&) = delete;
  BusyLock& operator=(const BusyLock&) = delete;

  // Takes the lock, waiting up to `wait_ms` for another command to end,
  // and records this program as its holder. False when another command
  // holds it all that time, or when the lock cannot be used at all
  // (problem() then says why).
  bool acquire(int wait_ms);
  void release();
  bool held() const { return fd_ >= 0; }
  const std::string& problem() const { return problem_; }

 private:
  int fd_ = -1;
  std::string problem_;
};

// Is the lock held by some command, and by which program ("NAME (PID n)"
// as the holder recorded it; empty when it recorded nothing)?
struct LockState {
  bool taken = false;
  std::string holder;
};
LockState busy_lock_state();

// True while some command holds the lock.
bool busy_lock_taken();

}  // namespace qovrim::lzh
