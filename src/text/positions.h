// Positions and lengths of different kinds, each its own type, so that a
// byte offset cannot be passed where a character position is wanted, nor a
// line number where a line count is.
//
// Two shapes: an amount (a count or a length) adds to and subtracts from
// amounts of its kind; a position moves by an amount of its kind, and two
// positions of one kind are apart by such an amount. Positions are not
// added to each other. Every value is made explicitly from its number and
// gives it back with get(), only at the edges: file reads, string indexing,
// printing. No kind converts to another or to a number by itself.
//
//   kind        shape     counts                                from
//   ByteOffset  position  bytes in a string or a file           0
//   FilePos     position  bytes in a file (FPOS, PAGEPOS)       1
//   ByteCount   amount    bytes
//   CharPos     position  characters of a CP932 string          1
//   CharCount   amount    characters
//   LineNumber  position  lines (TOPLINE)                       1
//   LineCount   amount    lines (LINES)
//
// A ByteOffset and a FilePos name the same byte in a file one apart;
// to_file_pos and to_offset are the only ways between them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace qovrim {

template <class Tag, class Rep>
class Amount {
 public:
  using rep = Rep;
  constexpr Amount() = default;
  constexpr explicit Amount(Rep v) : v_(v) {}
  constexpr Rep get() const { return v_; }

  friend constexpr bool operator==(Amount, Amount) = default;
  friend constexpr auto operator<=>(Amount, Amount) = default;

  friend constexpr Amount operator+(Amount a, Amount b) { return Amount(a.v_ + b.v_); }
  friend constexpr Amount operator-(Amount a, Amount b) { return Amount(a.v_ - b.v_); }
  constexpr Amount& operator+=(Amount b) {
    v_ += b.v_;
    return *this;
  }
  constexpr Amount& operator-=(Amount b) {
    v_ -= b.v_;
    return *this;
  }
  constexpr Amount& operator++() {
    ++v_;
    return *this;
  }
  constexpr Amount operator++(int) { return Amount(v_++); }
  constexpr Amount& operator--() {
    --v_;
    return *this;
  }

  // Printing (test failures, diagnostics); <ostream> comes with the stream.
  template <class CharT, class Traits>
  friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& os, Amount a) {
    return os << a.v_;
  }

 private:
  Rep v_{};
};

template <class Tag, class Rep, class AmountT>
class Position {
 public:
  using rep = Rep;
  using amount = AmountT;
  constexpr Position() = default;
  constexpr explicit Position(Rep v) : v_(v) {}
  constexpr Rep get() const { return v_; }

  friend constexpr bool operator==(Position, Position) = default;
  friend constexpr auto operator<=>(Position, Position) = default;

  friend constexpr Position operator+(Position p, AmountT n) { return Position(p.v_ + n.get()); }
  friend constexpr Position operator+(AmountT n, Position p) { return Position(p.v_ + n.get()); }
  friend constexpr Position operator-(Position p, AmountT n) { return Position(p.v_ - n.get()); }
  friend constexpr AmountT operator-(Position a, Position b) { return AmountT(a.v_ - b.v_); }
  constexpr Position& operator+=(AmountT n) {
    v_ += n.get();
    return *this;
  }
  constexpr Position& operator-=(AmountT n) {
    v_ -= n.get();
    return *this;
  }
  constexpr Position& operator++() {
    ++v_;
    return *this;
  }
  constexpr Position operator++(int) { return Position(v_++); }
  constexpr Position& operator--() {
    --v_;
    return *this;
  }

  template <class CharT, class Traits>
  friend std::basic_ostream<CharT, Traits>& operator<<(std::basic_ostream<CharT, Traits>& os, Position p) {
    return os << p.v_;
  }

 private:
  Rep v_{};
};

using ByteCount = Amount<struct ByteCountTag, std::uint64_t>;
using ByteOffset = Position<struct ByteOffsetTag, std::uint64_t, ByteCount>;
using FilePos = Position<struct FilePosTag, std::uint64_t, ByteCount>;

using CharCount = Amount<struct CharCountTag, std::size_t>;
using CharPos = Position<struct CharPosTag, std::size_t, CharCount>;

using LineCount = Amount<struct LineCountTag, std::int64_t>;
using LineNumber = Position<struct LineNumberTag, std::int64_t, LineCount>;

// The byte a FilePos names, counted from 0, and back. FilePos{0} names no
// byte (an index entry not yet set); it has no offset.
constexpr ByteOffset to_offset(FilePos p) { return ByteOffset(p.get() - 1); }
constexpr FilePos to_file_pos(ByteOffset o) { return FilePos(o.get() + 1); }

}  // namespace qovrim
