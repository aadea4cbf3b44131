#include "lzh/encode/match_finder.h"

namespace qovrim::lzh::enc {

MatchFinder::MatchFinder(const FinderSettings& s, ByteSource& in)
    : max_chain_(std::max(1, s.max_chain)),
      nice_(static_cast<std::size_t>(std::clamp(s.nice_length, kMinMatch, kMaxMatch))),
      wsize_(std::size_t{1} << s.dictionary_bits),
      in_(in) {
  // The buffer holds the window, the data read ahead of it, and room to
  // keep up to one more window when it slides by whole windows.
  cap_ = wsize_ + s.ahead;
  buf_.assign(cap_ + 16, 0);
  hbits_ = s.dictionary_bits <= 13 ? 14 : 16;
  head_.assign(std::size_t{1} << hbits_, kNoPos);
  head3_.assign(std::size_t{1} << kHash3Bits, 0);
  prev_.assign(wsize_, kNoLink);
}

bool MatchFinder::refill(std::size_t& pos, std::size_t need) {
  if (pos + need > cap_) slide(pos);
  while (filled_ < cap_) {
    const std::size_t n = in_.read(buf_.data() + filled_, cap_ - filled_);
    if (n == 0) {
      if (in_.failed()) {
        error_ = "could not read the data to compress";
        return false;
      }
      eof_ = true;
      break;
    }
    filled_ += n;
    read_total_ += n;
  }
  // Zero the comparison slack so that reads past the data stay defined.
  std::memset(buf_.data() + filled_, 0, buf_.size() - filled_ > 16 ? 16 : buf_.size() - filled_);
  return true;
}

// Moves the buffer down by a whole number of windows (so that the chain
// ring, indexed by position modulo the window, keeps its places) while
// keeping at least a window of history before pos.
void MatchFinder::slide(std::size_t& pos) {
  const std::size_t shift = pos > wsize_ ? (pos - wsize_) / wsize_ * wsize_ : 0;
  if (shift == 0) return;
  std::memmove(buf_.data(), buf_.data() + shift, filled_ - shift);
  filled_ -= shift;
  pos -= shift;
  hashed_ -= shift;
  const auto sh = static_cast<std::int32_t>(shift);
  for (auto& v : head_) v = v >= sh ? v - sh : kNoPos;
  for (auto& v : head3_) v = static_cast<std::uint16_t>(v - shift);
}

void MatchFinder::insert(std::size_t p) {
  const std::uint32_t w = word(p);
  head3_[hash3_of(w)] = static_cast<std::uint16_t>(p);
  if (p + 4 <= filled_) {
    const std::uint32_t h = hash4_of(w);
    prev_[p & (wsize_ - 1)] = link(p, head_[h]);
    head_[h] = static_cast<std::int32_t>(p);
  }
}

void MatchFinder::insert_range(std::size_t p) {
  const std::size_t end = std::min(p, filled_ >= kMinMatch ? filled_ - kMinMatch + 1 : 0);
  if (hashed_ < end) {
    // All but the last positions of the data have four bytes to hash.
    const std::size_t full = std::min(end, filled_ >= 4 ? filled_ - 3 : 0);
    const std::uint8_t* const b = buf_.data();
    std::uint16_t* const h3 = head3_.data();
    std::int32_t* const h4 = head_.data();
    std::uint16_t* const prev = prev_.data();
    const std::size_t mask = wsize_ - 1;
    const int shift = 32 - hbits_;
    std::size_t q = hashed_;
    for (; q < full; ++q) {
      std::uint32_t w;
      std::memcpy(&w, b + q, 4);
      w = le32(w);
      h3[((w & 0xFFFFFFu) * kHashMul) >> (32 - kHash3Bits)] = static_cast<std::uint16_t>(q);
      const std::uint32_t h = (w * kHashMul) >> shift;
      prev[q & mask] = link(q, h4[h]);
      h4[h] = static_cast<std::int32_t>(q);
    }
    for (; q < end; ++q) insert(q);
    hashed_ = q;
  }
  if (hashed_ < p) hashed_ = p;
}

}  // namespace qovrim::lzh::enc
