// The terms of the index's own postings: every token of a message mapped
// to a 63-bit key (non-negative as an SQLite integer), and a message's
// terms gathered with their counts in a bag that is reused from message to
// message.
//
// A key's bits 62..60 tell its kind (1 pair of neighbouring characters of a
// Japanese run, 2 one character of a Japanese run, 3 word, 4 field value),
// bit 59 its space (0 the body and the title together, 1 the title only).
// A pair holds its two folded characters in bits 41..21 and 20..0, a
// character itself in bits 20..0, a word the low 59 bits of a hash of its
// folded UTF-8 bytes; a field value keeps bits 58..57 for the field and the
// low 57 bits of the hash of its value. Keys are stored in index files:
// the hash and the layout never change without a new index layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qovrim::search {

using TermKey = std::uint64_t;
enum class Space { Any = 0, Title = 1 };
enum class Field { Forum = 0, Id = 1, Handle = 2 };

TermKey pair_key(char32_t first, char32_t second, Space s);
TermKey char_key(char32_t c, Space s);
TermKey word_key(std::string_view folded_utf8, Space s);
// Folds ASCII letter case for Forum and Id; a handle stands as it is.
TermKey field_key(Field f, std::string_view utf8_value);
// The key of a token as tokenize() gives it (its text is folded UTF-8):
// one Japanese character gives char_key, two pair_key, anything else
// word_key.
TermKey key_of_token(std::string_view token_text, Space s);

// The 64-bit hash of words and field values: FNV-1a, then the murmur3
// finalizer so that the low bits the keys keep are well mixed.
std::uint64_t term_hash(std::string_view bytes);

struct TermCount {
  TermKey key;
  std::uint32_t count;
};

// The terms of one message: distinct keys with their counts (in the order
// they first came), and its number of document tokens. Reused from message
// to message: nothing is allocated once it has grown to the largest
// message. Each message starts on a small part of its open-addressing
// table (or one sized to the text when the text paths know it), so that a
// small one stays in the nearest cache after a big one made the table
// large; clear() empties only the part the message used.
class TermBag {
 public:
  TermBag();
  void clear();
  void add(TermKey k) { add(k, 1); }  // one more of k
  void add(TermKey k, std::uint32_t n);
  std::span<const TermCount> terms() const { return {terms_.data() + 1, size_}; }
  std::uint32_t tokens = 0;  // document tokens of body + title

 private:
  friend class TermFiller;  // the text paths' insertion, with the tables in registers
  static constexpr std::uint64_t kSlotMix = 0x9E3779B97F4A7C15ull;
  // At most a 1/kLoad of the slots in use are taken; the bound is kept on
  // all the terms, char keys too, so that one test of the size per key
  // looks after both the room for terms and the table's load.
  static constexpr std::uint32_t kLoad = 2;
  // The char keys of the first plane (every character of CP932 text, the
  // most common keys) have a place of their own each, found without a
  // hash: the number of their term, when that term is theirs (places of
  // earlier messages point past the terms or at another key).
  static bool direct(TermKey k) { return (k >> 60) == 2 && (k & 0x1FFFFF) < 0x10000; }
  static std::size_t direct_index(TermKey k) { return (k >> 59 & 1) << 16 | (k & 0xFFFF); }
  // Makes room for `more` terms beyond the size without a test of the
  // load on the way: grows the terms and the part of the table in use.
  void reserve(std::size_t more);
  // Widens the part of the table in use (the whole of it held when it has
  // grown before) and enters the hashed terms again.
  void grow(int log2_slots);
  void use(int log2_slots);
  void empty_slots();
  std::uint32_t limit() const;
  // A slot holds the number of its term, 0 when empty. Only the first
  // mask_ + 1 are in use; every other slot is empty.
  std::vector<std::uint32_t> slots_;
  // Terms are numbered from 1: terms_[0] has key 0, which no term has, so
  // that an empty slot or place names a term no key finds. The bag's are
  // terms_[1..size_]. terms_ never shrinks: every place in chars_ is within
  // it, so that the term a place names can be read before it is known to
  // be the bag's; terms_[size_ + 1] is always there.
  std::vector<TermCount> terms_;
  std::vector<std::uint32_t> chars_;  // made on the first char key
  std::uint32_t size_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 0;  // 64 - log2(slots in use)
};

// Adds a text's terms: the pairs of its Japanese runs, every character of
// those runs, its words, in `space` (and for Title also in Any), and its
// document tokens to bag.tokens. The CP932 form (the log's own bytes, LF
// or CR LF line ends) gives exactly what the UTF-8 form gives for
// to_unicode(cp932).
void add_text_terms(std::string_view utf8, Space space, TermBag& bag);
void add_cp932_terms(std::string_view cp932, Space space, TermBag& bag);

}  // namespace qovrim::search
