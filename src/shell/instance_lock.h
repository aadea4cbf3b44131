// The single-instance test: a per-user lock held for the whole run.
#pragma once

#include <string>

#include "shell/messages.h"

namespace qovrim {

class InstanceLock {
 public:
  // `name` distinguishes programs; the lock file lives in the user's runtime
  // folder (XDG_RUNTIME_DIR, else the temporary folder).
  explicit InstanceLock(std::string name = "qovrim");
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process now holds the lock; false when another instance
  // holds it.
  bool acquire();
  void release();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace qovrim
