// The kinds of position and length, checked when this file compiles: a
// kind is made from its number only by name, never turns into another kind
// or a number by itself, and has just the arithmetic that means something
// (a position moved by an amount of its kind, two positions of a kind
// apart by such an amount, amounts of a kind added). Every pair of kinds
// is tried against that rule, and every kind against the plain numbers the
// code used before. The helpers where bytes and characters meet take and
// give only their own kinds.

#include <concepts>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "text/cp932.h"
#include "text/positions.h"

namespace {

using namespace qovrim;

template <class A, class B>
concept Addable = requires(A a, B b) { a + b; };
template <class A, class B>
concept Subtractable = requires(A a, B b) { a - b; };
template <class A, class B>
concept AddAssignable = requires(A& a, B b) { a += b; };
template <class A, class B>
concept Comparable = requires(A a, B b) { a == b; } || requires(A a, B b) { a != b; } ||
                     requires(A a, B b) { a < b; } || requires(A a, B b) { a <=> b; };

// What a kind is: a position and the amount it moves by, or an amount.
template <class T>
concept PositionKind = requires { typename T::amount; };

template <class A, class B>
constexpr bool add_allowed() {
  if constexpr (PositionKind<A> && !PositionKind<B>) return std::is_same_v<typename A::amount, B>;
  if constexpr (!PositionKind<A> && PositionKind<B>) return std::is_same_v<typename B::amount, A>;
  if constexpr (!PositionKind<A> && !PositionKind<B>) return std::is_same_v<A, B>;
  return false;  // two positions are never added
}

template <class A, class B>
constexpr bool subtract_allowed() {
  if constexpr (PositionKind<A> && !PositionKind<B>) return std::is_same_v<typename A::amount, B>;
  return std::is_same_v<A, B>;  // position - position, amount - amount
}

// One pair of kinds against the rule.
template <class A, class B>
constexpr bool pair_keeps_rule() {
  constexpr bool same = std::is_same_v<A, B>;
  static_assert(std::is_convertible_v<A, B> == same, "a kind turns into another by itself");
  static_assert(std::is_constructible_v<B, A> == same, "a kind is made from another");
  static_assert(Comparable<A, B> == same, "kinds of different meaning compare");
  static_assert(Addable<A, B> == add_allowed<A, B>(), "addition outside the rule");
  static_assert(Subtractable<A, B> == subtract_allowed<A, B>(), "subtraction outside the rule");
  static_assert(AddAssignable<A, B> == (!PositionKind<B> && add_allowed<A, B>()), "+= outside the rule");
  return true;
}

// One kind against the plain numbers.
template <class K, class N>
constexpr bool number_kept_out() {
  static_assert(!std::is_convertible_v<N, K>, "a number turns into a kind by itself");
  static_assert(!std::is_convertible_v<K, N>, "a kind turns into a number by itself");
  static_assert(!Comparable<K, N> && !Comparable<N, K>, "a kind compares with a bare number");
  static_assert(!Addable<K, N> && !Addable<N, K> && !Subtractable<K, N>, "a bare number is added to a kind");
  return true;
}

template <class K>
constexpr bool made_by_name() {
  static_assert(std::is_constructible_v<K, typename K::rep>);
  static_assert(std::same_as<decltype(K{}.get()), typename K::rep>);
  return (number_kept_out<K, int>() && number_kept_out<K, unsigned>() && number_kept_out<K, std::int64_t>() &&
          number_kept_out<K, std::uint64_t>() && number_kept_out<K, std::size_t>() && number_kept_out<K, double>());
}

using Kinds = std::tuple<ByteOffset, FilePos, ByteCount, CharPos, CharCount, LineNumber, LineCount>;

template <class A, class... Bs>
constexpr bool row_keeps_rule(std::tuple<Bs...>*) {
  return (pair_keeps_rule<A, Bs>() && ...);
}
template <class... As>
constexpr bool table_keeps_rule(std::tuple<As...>* t) {
  return ((row_keeps_rule<As>(t) && made_by_name<As>()) && ...);
}
static_assert(table_keeps_rule(static_cast<Kinds*>(nullptr)));

// The results of the allowed arithmetic are of the right kind.
static_assert(std::same_as<decltype(LineNumber{} + LineCount{}), LineNumber>);
static_assert(std::same_as<decltype(LineCount{} + LineNumber{}), LineNumber>);
static_assert(std::same_as<decltype(LineNumber{} - LineNumber{}), LineCount>);
static_assert(std::same_as<decltype(ByteOffset{} - ByteOffset{}), ByteCount>);
static_assert(std::same_as<decltype(FilePos{} - FilePos{}), ByteCount>);
static_assert(std::same_as<decltype(CharPos{} - CharCount{}), CharPos>);

// A FilePos and a ByteOffset name one byte one apart, both ways.
static_assert(to_offset(FilePos{1}) == ByteOffset{0});
static_assert(to_file_pos(ByteOffset{41}) == FilePos{42});
static_assert(to_offset(to_file_pos(ByteOffset{7}) + ByteCount{3}) == ByteOffset{10});

// The helpers where bytes and characters meet.
template <class P>
concept ByteOfChar = requires(std::string_view s, P p) { sj::byte_of_char(s, p); };
template <class P>
concept CharOfByte = requires(std::string_view s, P p) { sj::char_of_byte(s, p); };
template <class P>
concept Boundary = requires(std::string_view s, P p) { sj::is_char_boundary(s, p); };

static_assert(ByteOfChar<CharPos> && !ByteOfChar<ByteOffset> && !ByteOfChar<std::size_t> && !ByteOfChar<CharCount>);
static_assert(CharOfByte<ByteOffset> && !CharOfByte<CharPos> && !CharOfByte<std::size_t> && !CharOfByte<FilePos>);
static_assert(Boundary<ByteOffset> && !Boundary<CharPos> && !Boundary<std::size_t>);
static_assert(std::same_as<decltype(sj::byte_of_char("", CharPos{1})), ByteOffset>);
static_assert(std::same_as<decltype(sj::char_of_byte("", ByteOffset{0})), CharPos>);

}  // namespace
