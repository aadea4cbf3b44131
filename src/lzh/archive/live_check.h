// The read-back of new members while the add goes on: a thread of its own
// decodes each compressed member from the new archive as the compressor
// writes it, and goes on with it while the next file is compressed, so
// that the read-back after the last member finds its work done. What a
// member decodes to is counted with its CRC; the read-back then takes the
// verdict for the member whose header says the same.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lzh/format/file_io.h"
#include "lzh/format/stream.h"

namespace qovrim::lzh {

// What decoding one member gave.
struct LiveVerdict {
  std::uint64_t data_at = 0;   // where its packed bytes begin in the archive
  std::uint64_t packed = 0;    // how many there are
  std::string method;
  bool decoded = false;        // decoded without a fault to `count` bytes
  std::uint64_t count = 0;
  std::uint16_t crc = 0;
  std::string error;           // the decoder's reason, when it failed
};

class LiveChecker {
 public:
  // archive: the new archive being written, read here through a handle of
  // its own (the writer closes its own when the last member is in).
  explicit LiveChecker(const std::filesystem::path& archive);
  ~LiveChecker();
  LiveChecker(const LiveChecker&) = delete;
  LiveChecker& operator=(const LiveChecker&) = delete;

  class Member;
  // A member about to be written at data_at with `method`, decoding to
  // `original` bytes. Null when no thread could be started (the read-back
  // then decodes the member itself).
  Member* begin(std::size_t item, std::uint64_t data_at, const std::string& method, std::uint64_t original);
  // The verdict for item, after every member's decoding ended; null when
  // it was not checked here.
  const LiveVerdict* verdict(std::size_t item);

 private:
  void run();

  File archive_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Member>> members_;  // in the order written
  std::size_t next_ = 0;                         // the first not yet decoded
  std::thread thread_;
  bool stopping_ = false;
  bool failed_to_start_ = false;
};

// One member on its way: the compressor writes through sink(), and the
// writer says how its writing ended.
class LiveChecker::Member {
 public:
  // Passes the compressor's bytes on to `to` (the new archive) and makes
  // them readable for the decoding.
  ByteSink& sink(ByteSink& to);
  // The member's packed bytes are all written.
  void written(std::uint64_t packed);
  // The member is written otherwise (stored, or left out): its decoding
  // stops and gives no verdict.
  void dropped();

 private:
  friend class LiveChecker;
  class Tee;
  class Reader;
  void decode(const File& archive);
  // Waits until bytes past `pos` are written or the writing ended; the
  // bytes that may be read at pos (0: no more).
  std::uint64_t wait_for(std::uint64_t pos);

  std::size_t item_ = 0;
  std::uint64_t original_ = 0;
  LiveVerdict v_;
  std::unique_ptr<ByteSink> tee_;
  std::mutex lock_;
  std::condition_variable more_;
  std::uint64_t published_ = 0;
  enum class State { Writing, Written, Dropped } state_ = State::Writing;
};

}  // namespace qovrim::lzh
