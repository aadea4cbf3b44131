// The viewer's index and reader keep file positions, line numbers and line
// counts apart, checked when this file compiles: the reader seeks only to a
// byte offset (never to an index position counted from 1, nor to a bare
// number), and an index entry's fields take nothing of another kind.

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

#include "text/positions.h"
#include "viewer/line_reader.h"
#include "viewer/log_index.h"
#include "viewer/word_match.h"

namespace {

using namespace qovrim;
using viewer::LineReader;
using viewer::LOGMES;

template <class P>
concept Seekable = requires(LineReader& r, P p) { r.seek(p); };
static_assert(Seekable<ByteOffset>);
static_assert(!Seekable<FilePos> && !Seekable<std::uint64_t> && !Seekable<ByteCount> && !Seekable<LineNumber>);
static_assert(std::same_as<decltype(std::declval<const LineReader&>().tell()), ByteOffset>);
static_assert(std::same_as<decltype(std::declval<LineReader&>().read_line(std::declval<std::string&>())), ByteCount>);

// The header check moves a line number on, nothing else.
template <class C>
concept HeaderCounter = requires(std::string& line, LineReader& f, C& counter) {
  viewer::CHECK_HEADER(line, f, counter, viewer::KIND_FORUM);
};
static_assert(HeaderCounter<LineNumber>);
static_assert(!HeaderCounter<std::int64_t> && !HeaderCounter<LineCount>);

// The fields of an index entry and of the page reader.
template <class A, class B>
concept Assignable = requires(A& a, B b) { a = b; };
template <class A, class B>
concept Subtractable = requires(A a, B b) { a - b; };
static_assert(std::same_as<decltype(LOGMES::FPOS), FilePos>);
static_assert(std::same_as<decltype(LOGMES::TOPLINE), LineNumber>);
static_assert(std::same_as<decltype(LOGMES::LINES), LineCount>);
static_assert(std::same_as<decltype(viewer::LogReader::PAGEPOS), FilePos>);
static_assert(!Assignable<FilePos, ByteOffset> && !Assignable<FilePos, std::int64_t>);  // tell() is not an FPOS
static_assert(!Assignable<LineNumber, LineCount> && !Assignable<LineCount, LineNumber>);
static_assert(!Assignable<LineNumber, FilePos> && !Assignable<FilePos, LineNumber>);
// A message's last line: its header line moved on by its lines, less one.
static_assert(std::same_as<decltype(LOGMES{}.TOPLINE + LOGMES{}.LINES - LineCount{1}), LineNumber>);
static_assert(!Subtractable<FilePos, ByteOffset> && !Subtractable<ByteOffset, FilePos>);

// A search hit: the byte it starts at in its line, and its bytes.
static_assert(std::same_as<decltype(viewer::LogReader::Hit::offset), ByteOffset>);
static_assert(std::same_as<decltype(viewer::LogReader::Hit::length), ByteCount>);
static_assert(std::same_as<decltype(std::declval<const viewer::WordMatcher&>().hit_offset()), ByteOffset>);

// A message as the whole-log scan gives it.
static_assert(std::same_as<decltype(viewer::MessageSpan::offset), ByteOffset>);
static_assert(std::same_as<decltype(viewer::MessageSpan::bytes), ByteCount>);
static_assert(std::same_as<decltype(viewer::MessageSpan::lines), LineCount>);

}  // namespace
