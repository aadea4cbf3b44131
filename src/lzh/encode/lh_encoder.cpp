// The -lh5-/-lh6-/-lh7- compressor: the match finder (match_finder), the
// two parsers (lazy_parse, optimal_parse) and the blocks (block_writer,
// bit_writer) meet here.
//
// The input is read in batches of whole stretches kept behind the window
// before them. Each stretch is parsed on its own, with a match finder of
// its own primed with that window and prices of its own, so that stretches
// can be parsed on several threads at once (the data are only read); the
// blocks are then coded and written in input order on the calling thread.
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
#include <atomic>
#include <cstring>
#include <memory>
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

class StretchEncoder {
 public:
  StretchEncoder(int bits, const EncodeTuning& t, ByteSource& in, ByteSink& out, std::uint64_t stop_after)
      : bits_(bits), t_(t), wsize_(std::size_t{1} << bits), in_(in), blocks_(bits, out, stop_after) {
    const std::size_t wanted = t.read_ahead > 0 ? static_cast<std::size_t>(t.read_ahead) : 0;
    per_batch_ = std::max<std::size_t>(static_cast<std::size_t>(t.threads),
                                       (wanted + kStretchBytes - 1) / kStretchBytes);
    buf_.assign(wsize_ + per_batch_ * kStretchBytes + 16, 0);
    codes_.resize(per_batch_);
  }

  EncodeResult run();

 private:
  bool read_batch(std::size_t& got);
  void parse_batch(std::size_t got);
  void parse_stretch(Worker& w, std::size_t index, std::size_t got);
  bool send_batch(std::size_t stretches);
  void keep_window(std::size_t got);

  int bits_;
  EncodeTuning t_;
  std::size_t wsize_;
  ByteSource& in_;
  BlockWriter blocks_;
  std::size_t per_batch_ = 1;
  std::vector<std::uint8_t> buf_;  // the window kept, then the batch
  std::size_t kept_ = 0;           // window bytes at the front of buf_
  std::uint64_t read_total_ = 0;
  std::string error_;
  std::vector<CodeBuffer> codes_;  // per stretch of the batch
  std::vector<std::unique_ptr<Worker>> workers_;
};

// Reads up to a batch behind the kept window; got = 0 at the end.
bool StretchEncoder::read_batch(std::size_t& got) {
  got = 0;
  const std::size_t room = per_batch_ * kStretchBytes;
  while (got < room) {
    const std::size_t n = in_.read(buf_.data() + kept_ + got, room - got);
    if (n == 0) {
      if (in_.failed()) {
        error_ = "could not read the data to compress";
        return false;
      }
      break;
    }
    got += n;
  }
  read_total_ += got;
  // Zero the comparison slack so that reads past the data stay defined.
  std::memset(buf_.data() + kept_ + got, 0, 16);
  return true;
}

void StretchEncoder::parse_stretch(Worker& w, std::size_t index, std::size_t got) {
  const std::size_t start = kept_ + index * kStretchBytes;  // in buf_
  const std::size_t len = std::min(kStretchBytes, got - index * kStretchBytes);
  const std::size_t history = std::min(start, wsize_);
  w.mf.reset(buf_.data() + start - history, history + len);
  CodeBuffer& out = codes_[index];
  out.start(len);
  if (w.optimal)
    w.optimal->parse(w.mf, history, out);
  else
    enc::parse_lazy(t_, bits_, w.mf, history, out);
}

// Parses the batch's stretches, on as many threads as there are
// stretches, up to the thread count.
void StretchEncoder::parse_batch(std::size_t got) {
  const std::size_t stretches = (got + kStretchBytes - 1) / kStretchBytes;
  const std::size_t nthreads = std::min(stretches, static_cast<std::size_t>(t_.threads));
  while (workers_.size() < nthreads) workers_.push_back(std::make_unique<Worker>(t_, bits_));
  std::atomic<std::size_t> next{0};
  auto work = [&](Worker& w) {
    for (std::size_t i; (i = next.fetch_add(1)) < stretches;) parse_stretch(w, i, got);
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t k = 1; k < nthreads; ++k) helpers.emplace_back(work, std::ref(*workers_[k]));
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one share the
    // stretches (the output does not change).
  }
  work(*workers_[0]);
  for (auto& h : helpers) h.join();
}

bool StretchEncoder::send_batch(std::size_t stretches) {
  for (std::size_t i = 0; i < stretches; ++i) {
    for (const enc::BlockCounts& b : codes_[i].blocks())
      if (!blocks_.add(codes_[i], b)) return false;
  }
  return true;
}

// Moves the last window of what has been read to the front.
void StretchEncoder::keep_window(std::size_t got) {
  const std::size_t total = kept_ + got;
  const std::size_t keep = std::min(total, wsize_);
  std::memmove(buf_.data(), buf_.data() + total - keep, keep);
  kept_ = keep;
}

EncodeResult StretchEncoder::run() {
  EncodeResult r;
  bool ok = true;
  for (;;) {
    std::size_t got = 0;
    if (!(ok = read_batch(got)) || got == 0) break;
    parse_batch(got);
    if (!(ok = send_batch((got + kStretchBytes - 1) / kStretchBytes))) break;
    keep_window(got);
  }
  if (ok) ok = blocks_.finish();
  r.original = read_total_;
  r.packed = blocks_.bits().written();
  if (!error_.empty()) {
    r.error = error_;
  } else if (blocks_.bits().sink_failed()) {
    r.error = "could not write the compressed data";
  } else if (blocks_.bits().over_limit()) {
    r.error = "the compressed data would be larger than the limit";
  } else {
    r.ok = ok;
  }
  return r;
}

}  // namespace

int default_encode_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 8u));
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
    r.error = "unsupported dictionary size";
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
