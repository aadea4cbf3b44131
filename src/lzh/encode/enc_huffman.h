// Huffman code lengths and canonical codes for the compressor's static
// blocks (the code-length, literal/length and position trees).
#pragma once

#include <cstdint>

namespace qovrim::lzh {

// Longest code any tree of a block may use.
constexpr int kMaxCodeBits = 16;

// Optimal code lengths for `n` symbols with frequencies `freq`, none longer
// than `limit` bits (the code stays complete). Unused symbols get 0. Returns
// how many symbols are used; with exactly one used symbol its length is 0
// (the block then names that symbol instead of sending a tree, and its codes
// take no bits). Ties are broken by symbol number, so the result is
// deterministic.
int enc_code_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* len);

// Canonical codes for the lengths: shorter codes first, and within one
// length in symbol order (the order the decoders rebuild them in).
void enc_canonical_codes(const std::uint8_t* len, int n, std::uint16_t* code);

}  // namespace qovrim::lzh
