/*
 * Decodes new archive members on a second thread while they are still being written. Tee passes
 * packed bytes to the archive and then publishes their count; Reader waits for that count and
 * reads the same bytes back from the file for the decoder. begin() queues a member, written() or
 * dropped() must end it, and verdict() waits until the queue is worked off. The checker's lock
 * guards the queue, each member's own lock its progress; where both are held, the checker's is
 * taken first.
 */
#include "lzh/archive/live_check.h"

#include <algorithm>
#include <system_error>

#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

// The compressor's bytes on their way into the new archive.
class LiveChecker::Member::Tee : public ByteSink {
 public:
  Tee(Member& m, ByteSink& to) : m_(m), to_(to) {}
  bool write(const std::uint8_t* src, std::size_t n) override {
    // The bytes must be in the file before they are counted, as the decoding thread reads up to
    // the count at once. A failed write publishes nothing.
    if (!to_.write(src, n)) return false;
    {
      std::lock_guard<std::mutex> hold(m_.lock_);
      m_.published_ += n;
    }
    m_.more_.notify_one();
    return true;
  }

 private:
  Member& m_;
  ByteSink& to_;
};

// The member's packed bytes as far as they are written, read back from
// the new archive.
class LiveChecker::Member::Reader : public ByteSource {
 public:
  Reader(Member& m, const File& archive) : m_(m), archive_(archive) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    const std::uint64_t avail = m_.wait_for(pos_);
    if (avail == 0) return 0;
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, avail));
    // A short read is a fault, since these bytes were already published; failed_ lets decode()
    // tell it from the ordinary end, which also returns 0.
    if (archive_.read_at(m_.v_.data_at + pos_, dst, k) != static_cast<long long>(k)) {
      failed_ = true;
      return 0;
    }
    pos_ += k;
    return k;
  }
  bool failed() const override { return failed_; }

 private:
  Member& m_;
  const File& archive_;
  std::uint64_t pos_ = 0;
  bool failed_ = false;
};

// The member owns the tee, so the returned reference lasts until the member goes or sink() is
// called again.
ByteSink& LiveChecker::Member::sink(ByteSink& to) {
  tee_ = std::make_unique<Tee>(*this, to);
  return *tee_;
}

void LiveChecker::Member::written(std::uint64_t packed) {
  {
    // Size and state change under one lock, so a woken wait_for() sees the final size together
    // with Written.
    std::lock_guard<std::mutex> hold(lock_);
    v_.packed = packed;
    state_ = State::Written;
  }
  more_.notify_one();
}

void LiveChecker::Member::dropped() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = State::Dropped;
  }
  more_.notify_one();
}

std::uint64_t LiveChecker::Member::wait_for(std::uint64_t pos) {
  std::unique_lock<std::mutex> hold(lock_);
  more_.wait(hold, [&] { return published_ > pos || state_ != State::Writing; });
  if (state_ == State::Dropped) return 0;
  // With 300 bytes published and pos 100, 200 may be read while writing goes on; once written(250)
  // is called, 150 remain.
  const std::uint64_t end = state_ == State::Written ? std::min(published_, v_.packed) : published_;
  return end > pos ? end - pos : 0;
}

void LiveChecker::Member::decode(const File& archive) {
  // Not null here: begin() turns away methods without a decoder.
  const MethodInfo* method = find_method(v_.method);
  Reader in(*this, archive);
  CrcSink out(nullptr);
  const Error r = method->decode(in, original_, out);
  v_.decoded = r.ok() && !in.failed();
  v_.error = r.message;
  v_.count = out.count();
  v_.crc = out.crc();
}

LiveChecker::LiveChecker(const std::filesystem::path& archive) {
  // Not readable: no member is checked here, the read-back decodes them.
  failed_to_start_ = static_cast<bool>(archive_.open(archive, File::Mode::Read));
}

LiveChecker::~LiveChecker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // A member the writer left without a word ends its decoding here.
    for (auto& m : members_) m->dropped();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

LiveChecker::Member* LiveChecker::begin(std::size_t item, std::uint64_t data_at, const std::string& method,
                                        std::uint64_t original) {
  const MethodInfo* m = find_method(method);
  if (failed_to_start_ || m == nullptr || m->decode == nullptr) return nullptr;
  // Filled in completely before it is queued, because the thread may start on it as soon as it is
  // in members_.
  auto member = std::make_unique<Member>();
  member->item_ = item;
  member->original_ = original;
  member->v_.data_at = data_at;
  member->v_.method = method;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&LiveChecker::run, this);
    } catch (const std::system_error&) {
      failed_to_start_ = true;
      return nullptr;
    }
  }
  // Taken before the move; the pointer stays good while the deque grows, as the deque holds owners
  // and not the members themselves.
  Member* out = member.get();
  {
    std::lock_guard<std::mutex> hold(lock_);
    members_.push_back(std::move(member));
  }
  wake_.notify_all();
  return out;
}

void LiveChecker::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [&] { return stopping_ || next_ < members_.size(); });
    if (next_ == members_.size()) return;  // stopping, nothing left
    Member& m = *members_[next_];
    // Unlocked while decoding, so that begin() can queue further members meanwhile.
    hold.unlock();
    m.decode(archive_);
    hold.lock();
    // Advanced under the lock after decoding, which is what makes the finished results visible to
    // verdict().
    ++next_;
    wake_.notify_all();
  }
}

// Blocks while any queued member is unfinished, so each must have been written or dropped before.
// The pointer is valid as long as the checker lives.
const LiveVerdict* LiveChecker::verdict(std::size_t item) {
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait(hold, [&] { return next_ == members_.size(); });
  for (const auto& m : members_) {
    if (m->item_ != item) continue;
    std::lock_guard<std::mutex> state(m->lock_);
    return m->state_ == Member::State::Written ? &m->v_ : nullptr;
  }
  return nullptr;
}

}  // namespace qovrim::lzh
