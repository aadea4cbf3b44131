// The archiver's machine-wide lock: held while a command runs, so that two
// programs never write one archive at once, and asked by LhaGetRunning.
#pragma once

#include <string>

namespace qovrim::lzh {

// The lock file: $QOVRIM_LHA_LOCK when set (tests), else one file in the
// system's temporary folder shared by every user of the machine.
std::string busy_lock_path();

class BusyLock {
 public:
  BusyLock() = default;
  ~BusyLock();
  BusyLock(const BusyLock&) = delete;
  BusyLock& operator=(const BusyLock&) = delete;

  // Takes the lock, waiting up to `wait_ms` for another command to end.
  bool acquire(int wait_ms);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// True while some command holds the lock.
bool busy_lock_taken();

}  // namespace qovrim::lzh
