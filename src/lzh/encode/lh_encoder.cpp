// The -lh5-/-lh6-/-lh7- compressor: the match finder (match_finder), the
// two parsers (lazy_parse, optimal_parse) and the blocks (block_writer,
// bit_writer) meet here.
//
// The input is read in stretches, each kept behind the window before it.
// Each stretch is parsed on its own, with a match finder of its own primed
// with that window and prices of its own, so that stretches can be parsed
// on several threads at once (the data are only read); the blocks are then
// coded and written in input order on the calling thread, while the pool's
// threads parse the stretches after them.
// A stretch's parse depends only on its bytes and the window's, so the
// output is the same for every thread count and every read size.
//
// Stream layout (the one LHA 2.x and LHa for UNIX write), bits most
// significant first. Each block:
//   16 bits       number of codes in the block (1..65535)
//   T tree        lengths of the code-length tree (NT = 19 symbols, 5-bit count)
//   C tree        lengths of the literal/length tree (NC = 510, 9-bit count),
//                 coded with the T tree (0: one zero, 1: 3..18 zeros,
//                 2: 20.. zeros, k+2: length k)
//   P tree        lengths of the position tree (dictionary bits + 1 symbols)
//   codes         a literal byte (C < 256), or a match: C - 253 bytes long,
//                 then the bit count of (distance - 1) from the P tree and its
//                 lower bits.
// A tree with one symbol is sent as a zero count followed by that symbol; its
// codes then take no bits. (The literal/length tree is the exception: a block
// of one repeated literal gets a two-symbol tree, which every peer reads.)
#include "lzh/encode/lh_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "lzh/encode/block_writer.h"
#include "lzh/encode/lazy_parse.h"
#include "lzh/encode/optimal_parse.h"

namespace qovrim::lzh {
namespace {

using enc::BlockWriter;
using enc::CodeBuffer;
using enc::MatchFinder;

EncodeTuning clamped(EncodeTuning t) {
  t.max_chain = std::max(1, t.max_chain);
  t.nice_length = std::clamp(t.nice_length, enc::kMinMatch, enc::kMaxMatch);
  t.block_bytes = std::clamp(t.block_bytes, 1024, enc::kMaxBlockCodes);
  t.threads = std::clamp(t.threads, 1, 64);
  return t;
}

// One parsing thread's own state: its match finder and parser.
struct Worker {
  MatchFinder mf;
  std::optional<enc::OptimalParser> optimal;
  Worker(const EncodeTuning& t, int bits) : mf(enc::FinderSettings{bits, t.max_chain, t.nice_length}) {
    if (t.optimal) optimal.emplace(t, bits);
  }
};

// One stretch on its way through: the window before it and its bytes,
// then the codes its parse chose. Each slot is a heap object of its own,
// so that threads working on neighbouring slots share no cache line.
struct Slot {
  std::vector<std::uint8_t> buf;  // history, then the stretch, then 16 bytes of slack
  std::size_t history = 0;
  std::size_t len = 0;
  CodeBuffer codes;
  bool parsed = false;  // under the pool's lock
};

// Stretches read in order by the calling thread are parsed by the pool's
// threads (or by the calling thread itself when it has none) and sent in
// order by the calling thread, which reads the next stretches and codes
// the finished ones while the later ones are parsed. Slots are reused in
// turn, so memory stays at a few stretches per thread.
class StretchEncoder {
 public:
  StretchEncoder(int bits, const EncodeTuning& t, ByteSource& in, ByteSink& out, std::uint64_t stop_after)
      : bits_(bits), t_(t), wsize_(std::size_t{1} << bits), in_(in), blocks_(bits, out, stop_after) {
    const std::size_t wanted = t.read_ahead > 0 ? static_cast<std::size_t>(t.read_ahead) : 0;
    const std::size_t pool = t.threads > 1 ? static_cast<std::size_t>(t.threads) + 2 : 1;
    slots_.resize(std::max(pool, (wanted + kStretchBytes - 1) / kStretchBytes));
    for (auto& s : slots_) s = std::make_unique<Slot>();
  }
  ~StretchEncoder() { stop_pool(); }

  EncodeResult run();

 private:
  bool read_stretch(std::size_t index);
  void copy_history(Slot& to, std::size_t index);
  void parse(Worker& w, Slot& s);
  bool send(const Slot& s);
  void start_pool();
  void stop_pool();
  void work(Worker& w);
  void submit(std::size_t index);
  void wait_parsed(std::size_t index);
  Slot& slot(std::size_t index) { return *slots_[index % slots_.size()]; }

  int bits_;
  EncodeTuning t_;
  std::size_t wsize_;
  ByteSource& in_;
  BlockWriter blocks_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::uint64_t read_total_ = 0;
  Error error_;
  std::unique_ptr<Worker> own_;  // the calling thread's, when it parses
  // The pool: its threads take stretches from `queue_` in order.
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::deque<std::size_t> queue_;
  bool stopping_ = false;
};

// The window before stretch `index`: the end of the stretch before it,
// which is in the slot before (or, with one slot, in this one).
void StretchEncoder::copy_history(Slot& to, std::size_t index) {
  if (index == 0) {
    to.history = 0;
    return;
  }
  const Slot& from = slot(index - 1);
  const std::size_t keep = std::min(from.history + from.len, wsize_);
  const std::uint8_t* src = from.buf.data() + from.history + from.len - keep;
  // With one slot the window moves to its front (no growth is needed then).
  if (to.buf.size() < keep + 16) to.buf.resize(keep + 16);
  std::memmove(to.buf.data(), src, keep);
  to.history = keep;
}

// Reads stretch `index` into its slot; false when the source failed. The
// slot's buffer grows with what is read, so that a small member costs
// little.
bool StretchEncoder::read_stretch(std::size_t index) {
  Slot& s = slot(index);
  copy_history(s, index);
  s.len = 0;
  s.parsed = false;
  if (s.buf.size() < s.history + 16) s.buf.resize(s.history + 16);
  while (s.len < kStretchBytes) {
    const std::size_t room = std::min(s.buf.size() - 16 - s.history - s.len, kStretchBytes - s.len);
    if (room == 0) {
      const std::size_t more = std::min(kStretchBytes - s.len, std::max<std::size_t>(s.len, 64u << 10));
      s.buf.resize(s.buf.size() + more);
      continue;
    }
    const std::size_t n = in_.read(s.buf.data() + s.history + s.len, room);
    if (n == 0) {
      if (in_.failed()) {
        error_ = Error(ErrorKind::System, "could not read the data to compress");
        return false;
      }
      break;
    }
    s.len += n;
  }
  read_total_ += s.len;
  // Zero the comparison slack so that reads past the data stay defined.
  std::memset(s.buf.data() + s.history + s.len, 0, 16);
  return true;
}

void StretchEncoder::parse(Worker& w, Slot& s) {
  w.mf.reset(s.buf.data(), s.history + s.len);
  s.codes.start(s.len);
  if (w.optimal)
    w.optimal->parse(w.mf, s.history, s.codes);
  else
    enc::parse_lazy(t_, bits_, w.mf, s.history, s.codes);
}

bool StretchEncoder::send(const Slot& s) {
  for (const enc::BlockCounts& b : s.codes.blocks())
    if (!blocks_.add(s.codes, b)) return false;
  return true;
}

void StretchEncoder::work(Worker& w) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_ready_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const std::size_t index = queue_.front();
    queue_.pop_front();
    hold.unlock();
    Slot& s = slot(index);
    parse(w, s);
    hold.lock();
    s.parsed = true;
    work_done_.notify_all();
  }
}

void StretchEncoder::start_pool() {
  if (t_.threads <= 1) return;
  try {
    for (int k = 0; k < t_.threads; ++k) {
      workers_.push_back(std::make_unique<Worker>(t_, bits_));
      threads_.emplace_back(&StretchEncoder::work, this, std::ref(*workers_.back()));
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started share the stretches,
    // and with none the calling thread parses them (the output does not
    // change).
    if (workers_.size() > threads_.size()) workers_.pop_back();
  }
}

void StretchEncoder::stop_pool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& th : threads_) th.join();
  threads_.clear();
}

void StretchEncoder::submit(std::size_t index) {
  if (threads_.empty()) return;  // parsed by the calling thread when due
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(index);
  }
  work_ready_.notify_one();
}

void StretchEncoder::wait_parsed(std::size_t index) {
  Slot& s = slot(index);
  if (threads_.empty()) {
    if (!own_) own_ = std::make_unique<Worker>(t_, bits_);
    parse(*own_, s);
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  work_done_.wait(hold, [&] { return s.parsed; });
}

EncodeResult StretchEncoder::run() {
  EncodeResult r;
  start_pool();
  bool ok = true;
  bool at_end = false;
  std::size_t read = 0;  // stretches read
  std::size_t sent = 0;  // stretches sent
  while (ok) {
    // Keep every slot busy: read until the slots are full or the input ends.
    while (!at_end && read - sent < slots_.size()) {
      if (!(ok = read_stretch(read))) break;
      if (slot(read).len == 0) {
        at_end = true;
        break;
      }
      submit(read++);
      if (slot(read - 1).len < kStretchBytes) at_end = true;
    }
    if (!ok || sent == read) break;
    wait_parsed(sent);
    ok = send(slot(sent++));
  }
  stop_pool();
  if (ok) ok = blocks_.finish();
  r.original = read_total_;
  r.packed = blocks_.bits().written();
  if (error_) {
    r.error = error_;
  } else if (blocks_.bits().sink_failed()) {
    r.error = Error(ErrorKind::System, "could not write the compressed data");
  } else if (blocks_.bits().over_limit()) {
    r.error = Error(ErrorKind::TooLarge, "the compressed data would be larger than the limit");
  } else if (!ok) {
    r.error = Error(ErrorKind::System, "could not compress the data");
  }
  return r;
}

}  // namespace

int default_encode_threads() {
  // Asked once: the system answers by reading a file (the online cores),
  // and a mail run asks for every member.
  static const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  return threads;
}

EncodeTuning default_tuning(int dictionary_bits) {
  EncodeTuning t;
  if (dictionary_bits <= 13) {
    t.max_chain = 256;
    t.nice_length = 64;
    t.lazy_length = 256;
    t.optimal = false;
    t.block_bytes = enc::kMaxBlockCodes;
  } else {
    // Positions inside a match of 10 bytes or more are not searched (on
    // text most matches are shorter, and the rest of the running match is
    // still offered there), and a match of 32 ends a search: about 30 %
    // fewer instructions than searching every position but those inside
    // 32-byte matches, for 0.3 % more bytes (bench-8m.log -lh7- 34.68 %,
    // the whole corpus 34.98 %; at 8 bytes a further 7 % fewer, but the
    // whole corpus passes 35 %).
    t.max_chain = 32;
    t.nice_length = 32;
    t.lazy_length = 10;
    t.optimal = true;
    t.block_bytes = enc::kMaxBlockCodes;
  }
  return t;
}

EncodeResult encode_lh_tuned(int dictionary_bits, const EncodeTuning& tuning, ByteSource& in, ByteSink& out,
                             std::uint64_t stop_after) {
  if (dictionary_bits != 13 && dictionary_bits != 15 && dictionary_bits != 16) {
    EncodeResult r;
    r.error = Error(ErrorKind::Unsupported, "unsupported dictionary size");
    return r;
  }
  StretchEncoder e(dictionary_bits, clamped(tuning), in, out, stop_after);
  return e.run();
}

EncodeResult encode_lh(int dictionary_bits, ByteSource& in, ByteSink& out, std::uint64_t stop_after, int threads) {
  EncodeTuning t = default_tuning(dictionary_bits);
  t.threads = threads;
  return encode_lh_tuned(dictionary_bits, t, in, out, stop_after);
}

}  // namespace qovrim::lzh
