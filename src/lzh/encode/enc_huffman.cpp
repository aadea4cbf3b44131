#include "lzh/encode/enc_huffman.h"

#include <algorithm>
#include <vector>

namespace qovrim::lzh {

int enc_code_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* len) {
  std::vector<int> sym;  // used symbols, least frequent first
  sym.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    len[i] = 0;
    if (freq[i] != 0) sym.push_back(i);
  }
  const int used = static_cast<int>(sym.size());
  if (used <= 1) return used;
  std::stable_sort(sym.begin(), sym.end(), [&](int a, int b) { return freq[a] < freq[b]; });

  // Two-queue Huffman construction: leaves in `sym` order, internal nodes in
  // creation order (their weights never decrease), so no heap is needed.
  const int nodes = 2 * used - 1;
  std::vector<std::uint64_t> weight(static_cast<std::size_t>(nodes));
  std::vector<int> parent(static_cast<std::size_t>(nodes), -1);
  for (int i = 0; i < used; ++i) weight[static_cast<std::size_t>(i)] = freq[sym[static_cast<std::size_t>(i)]];
  int leaf = 0, inner = used, next = used;
  auto take = [&]() {
    if (leaf < used && (inner >= next || weight[static_cast<std::size_t>(leaf)] <= weight[static_cast<std::size_t>(inner)]))
      return leaf++;
    return inner++;
  };
  while (next < nodes) {
    const int a = take();
    const int b = take();
    weight[static_cast<std::size_t>(next)] = weight[static_cast<std::size_t>(a)] + weight[static_cast<std::size_t>(b)];
    parent[static_cast<std::size_t>(a)] = next;
    parent[static_cast<std::size_t>(b)] = next;
    ++next;
  }
  // Depths: the root is the last node; parents always come after children.
  std::vector<int> depth(static_cast<std::size_t>(nodes), 0);
  for (int i = nodes - 2; i >= 0; --i) depth[static_cast<std::size_t>(i)] = depth[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])] + 1;

  // Count leaves per length, clamping at the limit, then restore Kraft's
  // equality by moving leaves down from shorter lengths.
  std::vector<int> count(static_cast<std::size_t>(limit) + 2, 0);
  for (int i = 0; i < used; ++i) ++count[static_cast<std::size_t>(std::min(depth[static_cast<std::size_t>(i)], limit))];
  std::uint64_t total = 0;
  for (int l = 1; l <= limit; ++l) total += static_cast<std::uint64_t>(count[static_cast<std::size_t>(l)]) << (limit - l);
  const std::uint64_t full = std::uint64_t{1} << limit;
  while (total > full) {
    --count[static_cast<std::size_t>(limit)];
    for (int l = limit - 1; l > 0; --l) {
      if (count[static_cast<std::size_t>(l)] != 0) {
        --count[static_cast<std::size_t>(l)];
        count[static_cast<std::size_t>(l) + 1] += 2;
        break;
      }
    }
    --total;
  }
  // Longest codes to the least frequent symbols.
  int k = 0;
  for (int l = limit; l >= 1; --l) {
    for (int c = 0; c < count[static_cast<std::size_t>(l)]; ++c) len[sym[static_cast<std::size_t>(k++)]] = static_cast<std::uint8_t>(l);
  }
  return used;
}

void enc_canonical_codes(const std::uint8_t* len, int n, std::uint16_t* code) {
  unsigned count[kMaxCodeBits + 2] = {};
  for (int i = 0; i < n; ++i) ++count[len[i]];
  count[0] = 0;
  unsigned start[kMaxCodeBits + 2] = {};
  for (int l = 1; l <= kMaxCodeBits; ++l) start[l + 1] = (start[l] + count[l]) << 1;
  for (int i = 0; i < n; ++i) code[i] = len[i] != 0 ? static_cast<std::uint16_t>(start[len[i]]++) : 0;
}

}  // namespace qovrim::lzh
