// The decompress half: one decoder per compression method, found by the
// method id of the member header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lzh/format/error.h"
#include "lzh/format/stream.h"

namespace qovrim::lzh {

// Decodes exactly `original` bytes from `in` (the member's packed data) into
// `out`. Memory stays bounded by the method's dictionary, whatever the size.
// A failure is Damaged, with the library's one-line reason ("bad code",
// "member data ends early", "read error", "write error").
using DecodeFn = Error (*)(ByteSource& in, std::uint64_t original, ByteSink& out);

struct MethodInfo {
  std::string_view id;    // "-lh5-"
  DecodeFn decode;        // null: known, but not decoded by this library
  std::string_view what;  // a short description for verbose listings
};

// The method's entry, or null for an id this library has never heard of.
const MethodInfo* find_method(std::string_view id);

// Per-method decoders (decode_*.cpp).
Error decode_stored(ByteSource& in, std::uint64_t original, ByteSink& out);
Error decode_lh4(ByteSource& in, std::uint64_t original, ByteSink& out);
Error decode_lh5(ByteSource& in, std::uint64_t original, ByteSink& out);
Error decode_lh6(ByteSource& in, std::uint64_t original, ByteSink& out);
Error decode_lh7(ByteSource& in, std::uint64_t original, ByteSink& out);
Error decode_lh1(ByteSource& in, std::uint64_t original, ByteSink& out);
Error decode_lzs(ByteSource& in, std::uint64_t original, ByteSink& out);
Error decode_lz5(ByteSource& in, std::uint64_t original, ByteSink& out);

}  // namespace qovrim::lzh
