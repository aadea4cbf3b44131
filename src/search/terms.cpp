#include "search/terms.h"

#include <algorithm>
#include <bit>
#include <string>

#include "search/fold.h"
#include "search/token_cutter.h"
#include "text/cp932.h"

namespace qovrim::search {

namespace {

constexpr TermKey kPair = TermKey{1} << 60, kChar = TermKey{2} << 60, kWord = TermKey{3} << 60,
                  kField = TermKey{4} << 60;
constexpr TermKey kTitle = TermKey{1} << 59;
constexpr TermKey kWordBits = (TermKey{1} << 59) - 1, kFieldBits = (TermKey{1} << 57) - 1;
constexpr char32_t kCharBits = (1u << 21) - 1;

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull, kFnvPrime = 1099511628211ull;

constexpr std::uint64_t fmix64(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

constexpr TermKey space_bit(Space s) { return s == Space::Title ? kTitle : 0; }

inline TermKey pair_of(char32_t a, char32_t b) {
  return kPair | static_cast<TermKey>(a & kCharBits) << 21 | (b & kCharBits);
}
inline TermKey char_of(char32_t c) { return kChar | (c & kCharBits); }
inline TermKey word_of(std::uint64_t fnv) { return kWord | (fmix64(fnv) & kWordBits); }

inline std::uint64_t fnv_byte(std::uint64_t h, unsigned char b) { return (h ^ b) * kFnvPrime; }

// FNV-1a over a character's UTF-8 bytes.
inline std::uint64_t fnv_char(std::uint64_t h, char32_t c) {
  if (c < 0x80) return fnv_byte(h, static_cast<unsigned char>(c));
  char buf[4];
  const char* e = put_utf8(buf, c);
  for (const char* q = buf; q < e; ++q) h = fnv_byte(h, static_cast<unsigned char>(*q));
  return h;
}

}  // namespace

std::uint64_t term_hash(std::string_view bytes) {
  std::uint64_t h = kFnvBasis;
  for (char c : bytes) h = fnv_byte(h, static_cast<unsigned char>(c));
  return fmix64(h);
}

TermKey pair_key(char32_t first, char32_t second, Space s) { return pair_of(first, second) | space_bit(s); }

TermKey char_key(char32_t c, Space s) { return char_of(c) | space_bit(s); }

TermKey word_key(std::string_view folded_utf8, Space s) {
  return kWord | space_bit(s) | (term_hash(folded_utf8) & kWordBits);
}

TermKey field_key(Field f, std::string_view utf8_value) {
  const bool fold = f != Field::Handle;
  std::uint64_t h = kFnvBasis;
  for (char c : utf8_value) {
    auto b = static_cast<unsigned char>(c);
    if (fold && b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    h = fnv_byte(h, b);
  }
  return kField | static_cast<TermKey>(f) << 57 | (fmix64(h) & kFieldBits);
}

TermKey key_of_token(std::string_view token_text, Space s) {
  if (!token_text.empty()) {
    std::size_t i = 0;
    const char32_t first = next_char(token_text, i);
    if (classify(first) == CharClass::Japanese) {
      if (i == token_text.size()) return char_key(first, s);
      const char32_t second = next_char(token_text, i);
      if (i == token_text.size()) return pair_key(first, second, s);
    }
  }
  return word_key(token_text, s);
}

// ------------------------------------------------------------------ bag

namespace {
constexpr int kFirstSlotsLog = 9;
}  // namespace

TermBag::TermBag() : slots_(std::size_t{1} << kFirstSlotsLog, 0), terms_(256, TermCount{0, 0}) {
  use(kFirstSlotsLog);
}

void TermBag::use(int log2_slots) {
  mask_ = (std::size_t{1} << log2_slots) - 1;
  shift_ = 64 - log2_slots;
}

void TermBag::empty_slots() { std::fill_n(slots_.begin(), mask_ + 1, 0u); }

void TermBag::clear() {
  if (size_ > 0) empty_slots();
  size_ = 0;
  tokens = 0;
  use(kFirstSlotsLog);
}

std::uint32_t TermBag::limit() const {
  return static_cast<std::uint32_t>(std::min(terms_.size() - 2, (mask_ + 1) / kLoad));
}

void TermBag::reserve(std::size_t more) {
  const std::size_t want = size_ + more + 1;  // size_ + more stays below limit()
  if (terms_.size() <= want + 1) terms_.resize(std::bit_ceil(want + 2), TermCount{0, 0});
  int log2_slots = 64 - shift_;
  while ((std::size_t{1} << log2_slots) / kLoad < want) ++log2_slots;
  if (log2_slots > 64 - shift_) grow(log2_slots);
}

void TermBag::grow(int log2_slots) {
  if (slots_.size() < (std::size_t{1} << log2_slots)) slots_.resize(std::size_t{1} << log2_slots, 0);
  empty_slots();
  use(log2_slots);
  for (std::uint32_t t = 1; t <= size_; ++t) {
    const TermKey k = terms_[t].key;
    if (direct(k)) continue;
    std::size_t i = static_cast<std::size_t>((k * kSlotMix) >> shift_);
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = t;
  }
}

void TermBag::add(TermKey k, std::uint32_t n) {
  if (direct(k)) {
    if (chars_.empty()) chars_.assign(std::size_t{2} << 16, 0);
    std::uint32_t& c = chars_[direct_index(k)];
    if (c <= size_ && terms_[c].key == k) {
      terms_[c].count += n;
      return;
    }
    c = size_ + 1;
  } else {
    std::size_t i = static_cast<std::size_t>((k * kSlotMix) >> shift_);
    for (; slots_[i] != 0; i = (i + 1) & mask_) {
      if (terms_[slots_[i]].key == k) {
        terms_[slots_[i]].count += n;
        return;
      }
    }
    slots_[i] = size_ + 1;
  }
  terms_[++size_] = TermCount{k, n};
  if (size_ >= limit()) reserve(1);
}

// Adds to a bag with its tables' pointers and sizes held in locals, not
// read back from the bag after every store (which the compiler must do
// when a store to a term might change them). The common case of either
// kind of key, new or known, takes no branch on which it is: about every
// other key of a message is new, which no prediction guesses.
class TermFiller {
 public:
  static constexpr std::uint64_t kSlotMix = TermBag::kSlotMix;
  struct State {
    std::uint32_t* slots;
    TermCount* terms;  // numbered from 1, as the bag's
    std::uint32_t* chars;
    std::uint32_t size, limit;
    std::size_t mask;
    int shift;
  };

  // `expected`: about how many terms will come, so that the table is
  // made large enough at once rather than grown on the way.
  TermFiller(TermBag& bag, std::size_t expected) : bag_(bag) {
    if (bag.chars_.empty()) bag.chars_.assign(std::size_t{2} << 16, 0);
    if (bag.size_ + expected >= bag.limit()) bag.reserve(expected);
    s_ = load(bag);
  }
  // Hands the terms back to the bag: call once, at the end. (No
  // destructor does it: the state would then have to be in memory at
  // every point that may throw, where only more_room can, which leaves
  // the bag whole when it does.)
  void finish() { bag_.size_ = s_.size; }
  TermFiller(const TermFiller&) = delete;
  TermFiller& operator=(const TermFiller&) = delete;

  // A char key of folded character c (of the given space bit). With
  // kCheck false only within room().
  template <bool kCheck = true>
  [[gnu::always_inline]] void add_char(char32_t c, TermKey space) {
    const TermKey k = char_of(c) | space;
    if (c < 0x10000) [[likely]] return add_direct<kCheck>(k);
    add_hashed<kCheck>(k);
  }
  // A key that is not a char key of the first plane.
  template <bool kCheck = true>
  [[gnu::always_inline]] void add_hashed(TermKey k) {
    const std::size_t i = static_cast<std::size_t>((k * kSlotMix) >> s_.shift);
    const std::uint32_t in = s_.slots[i];
    const TermCount seen = s_.terms[in];
    const std::uint32_t known = seen.key == k;
    // The slot holds another key: on along the table. (Both tested at
    // once: tested apart, the test of the key would be a branch on new or
    // known.)
    if ((in != 0) > known) [[unlikely]] return add_probed<kCheck>(k, i);
    enter(s_, s_.slots[i], in, seen.count, known, k);
    if constexpr (kCheck) check();
  }
  // The slot at i holds another key than k: on along the table.
  template <bool kCheck = true>
  [[gnu::noinline]] void add_probed(TermKey k, std::size_t i) {
    for (;;) {
      i = (i + 1) & s_.mask;
      const std::uint32_t in = s_.slots[i];
      if (in == 0) {
        s_.slots[i] = ++s_.size;
        s_.terms[s_.size] = TermCount{k, 1};
        if constexpr (kCheck) check();
        return;
      }
      if (s_.terms[in].key == k) {
        ++s_.terms[in].count;
        return;
      }
    }
  }
  // As add_probed, with kCheck false and no call.
  [[gnu::always_inline]] static void probe(State& s, TermKey k, std::size_t i) {
    for (;;) {
      i = (i + 1) & s.mask;
      const std::uint32_t in = s.slots[i];
      if (in == 0) {
        s.slots[i] = ++s.size;
        s.terms[s.size] = TermCount{k, 1};
        return;
      }
      if (s.terms[in].key == k) {
        ++s.terms[in].count;
        return;
      }
    }
  }
  // How many keys may be added with kCheck false before the room is
  // tested again (which make_room then gives).
  std::uint32_t room() const { return s_.limit - s_.size; }
  void make_room(std::uint32_t more) {
    more_room(bag_, s_.size, more);
    s_ = load(bag_);
  }
  // For a loop that keeps the state in its own locals (and gives back
  // the size): no key is added through the filler meanwhile but by
  // add_probed, with the size given back first.
  State& state() { return s_; }

  // Counts k at `where` (a slot or a place) that names term `in` with
  // `count`: that term when `known`, else a new one.
  [[gnu::always_inline]] static void enter(State& s, std::uint32_t& where, std::uint32_t in, std::uint32_t count,
                                           std::uint32_t known, TermKey k) {
    // As arithmetic, so that it is not made a branch on new or known.
    const std::uint32_t at = s.size + 1 + ((in - s.size - 1) & (0u - known));
    s.terms[at] = TermCount{k, (count & (0u - known)) + 1};
    where = at;
    s.size += 1 - known;
  }

 private:
  template <bool kCheck>
  [[gnu::always_inline]] void add_direct(TermKey k) {
    std::uint32_t& place = s_.chars[TermBag::direct_index(k)];
    // The term at the place is read before the place is known to be the
    // bag's (every place is within the terms' room), so that the read
    // does not wait for the size.
    const std::uint32_t in = place;
    const TermCount seen = s_.terms[in];
    enter(s_, place, in, seen.count, static_cast<std::uint32_t>(in <= s_.size) & (seen.key == k), k);
    if constexpr (kCheck) check();
  }
  [[gnu::always_inline]] void check() {
    if (s_.size >= s_.limit) [[unlikely]] make_room(1);
  }
  // The terms want more room or the table more slots. The state's
  // address never leaves the filler, so that it can stay in registers.
  [[gnu::noinline]] static void more_room(TermBag& bag, std::uint32_t size, std::uint32_t more) {
    bag.size_ = size;
    bag.reserve(more);
  }
  static State load(TermBag& bag) {
    return State{bag.slots_.data(), bag.terms_.data(), bag.chars_.data(), bag.size_,
                 bag.limit(),       bag.mask_,         bag.shift_};
  }
  TermBag& bag_;
  State s_;
};

// ------------------------------------------------------------------ texts

// ------------------------------------------------------------------ CP932

namespace {

// One entry per CP932 code (a single byte, or a lead byte with a trail
// byte): the folded character, its class, whether the character as
// converted is a half-width voiced or semi-voiced mark, and whether the
// folded character is a katakana that such a mark may follow. Made once
// from to_unicode's own table and fold_classify.
constexpr std::uint32_t kClassShift = 24, kMarkShift = 26, kBaseShift = 28;
constexpr std::uint32_t kBase = 1u << kBaseShift;
constexpr std::uint32_t kAsciiWord = 1u << 29;  // a single byte below 0x80 that is a letter or digit
constexpr std::uint32_t kNotPair = 1u << 30;    // the two bytes are no double-byte code
// Not for the short way through a run: no kanji or kana of the first
// plane (or no double-byte code).
constexpr std::uint32_t kSlow = 1u << 31;

struct Cp932Terms {
  // The double-byte codes are kept by rows: one row of 256 second bytes
  // for each lead byte (the table stays small enough for the nearest
  // caches), and row 0 for a first byte that is no lead byte. row[b] is
  // the row of first byte b; an entry of a second byte that is no trail
  // byte, and every entry of row 0, is kNotPair.
  static constexpr int kLeads = 60;
  std::uint32_t single[256];
  std::uint32_t pairs[(kLeads + 1) << 8];
  std::uint16_t row[256];
  // What ends the short way through a run in the entry of the character
  // before this byte: kSlow, and kBase where a half-width mark may begin
  // at the byte (which may be true of more than such marks, the safe
  // answer).
  std::uint32_t stop_before[256];
  // The letter a katakana from ウ to ホ becomes with each mark (0: none).
  char32_t combined[0x30DB - 0x30A6 + 1][2];
  // Does some double-byte code convert to a half-width mark? (None does
  // in Microsoft's table: they are single bytes.)
  bool marks_in_pairs = false;

  // Can the character at p (before end) be a half-width mark? False only
  // when it cannot.
  bool may_mark(const unsigned char* p, const unsigned char* end) const {
    return marks_in_pairs ||
           ((single[*p] >> kMarkShift & 3) && !(p + 1 < end && !(pairs[row[*p] | p[1]] & kNotPair)));
  }

  Cp932Terms() : single(), pairs(), row(), stop_before(), combined() {
    unsigned rows = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (sj::is_lead(static_cast<unsigned char>(b))) row[b] = static_cast<std::uint16_t>(++rows << 8);
    }
    for (std::uint32_t& e : pairs) e = kNotPair | kSlow | static_cast<std::uint32_t>(CharClass::Separator) << kClassShift;
    for (unsigned code = 0; code < 65536; ++code) {
      const unsigned lead = code >> 8, second = code & 0xFF;
      const bool pair = code >= 0x100;
      if (pair && !(row[lead] && sj::is_trail(static_cast<unsigned char>(second)))) continue;  // never looked up
      const char32_t raw = cp932_code_point(code);
      const FoldedClass f = fold_classify(raw);
      std::uint32_t e = (f.c & kCharBits) | static_cast<std::uint32_t>(f.cls) << kClassShift;
      if (raw == 0xFF9E) e |= 1u << kMarkShift;
      if (raw == 0xFF9F) e |= 2u << kMarkShift;
      if (pair && (raw == 0xFF9E || raw == 0xFF9F)) marks_in_pairs = true;
      if (f.c - 0x30A6u <= 0x30DBu - 0x30A6u) e |= kBase;
      if (!pair && code < 0x80 && f.cls == CharClass::Word) e |= kAsciiWord;
      if (!(pair && f.cls == CharClass::Japanese && f.c < 0x10000)) e |= kSlow;
      if (pair) pairs[row[lead] | second] = e;
      else single[code] = e;
    }
    for (unsigned b = 0; b < 256; ++b) {
      const bool mark = (single[b] >> kMarkShift & 3) != 0 || (marks_in_pairs && row[b]);
      stop_before[b] = kSlow | (mark ? kBase : 0);
    }
    for (char32_t c = 0x30A6; c <= 0x30DB; ++c) {
      combined[c - 0x30A6][0] = combine_mark(c, fold_char(0xFF9E));
      combined[c - 0x30A6][1] = combine_mark(c, fold_char(0xFF9F));
    }
  }
};
static_assert(sizeof(Cp932Terms::pairs) / sizeof(Cp932Terms::pairs[0]) == (Cp932Terms::kLeads + 1) << 8);

const Cp932Terms& cp932_terms() {
  static const Cp932Terms t;
  return t;
}

constexpr std::uint32_t kWordClass = static_cast<std::uint32_t>(CharClass::Word),
                        kJapaneseClass = static_cast<std::uint32_t>(CharClass::Japanese),
                        kLineEndClass = static_cast<std::uint32_t>(CharClass::LineEnd);

inline std::uint32_t class_of(std::uint32_t e) { return (e >> kClassShift) & 3; }

// The entry of the character at p (before end); moves p past it. A lead
// byte takes the next byte only when that can be a trail byte, as
// to_unicode reads them.
[[gnu::always_inline]] inline std::uint32_t next_entry(const Cp932Terms& t, const unsigned char*& p, const unsigned char* end) {
  const unsigned char b = *p;
  if (p + 1 < end) {
    const std::uint32_t e = t.pairs[t.row[b] | p[1]];
    if (!(e & kNotPair)) {
      p += 2;
      return e;
    }
  }
  ++p;
  return t.single[b];
}

// The letter c becomes with the half-width marks that follow it at p,

// A character as the text paths read it: folded, with its class, the
// half-width marks after it that combine with it taken.
struct Folded {
  char32_t c;
  CharClass cls;
};

// The letter c becomes with a half-width mark m (U+FF9E or U+FF9F), or 0.
inline char32_t combined(const Cp932Terms& t, char32_t c, char32_t m) {
  return c - 0x30A6u <= 0x30DBu - 0x30A6u ? t.combined[c - 0x30A6][m - 0xFF9E] : 0;
}

// The CP932 form: the log's own bytes through the table of codes.
struct Cp932Text {
  static constexpr bool kShortRuns = true;
  [[gnu::always_inline]] static Folded read(const Cp932Terms& t, const unsigned char*& p, const unsigned char* end) {
    const std::uint32_t e = next_entry(t, p, end);
    Folded f{e & kCharBits, static_cast<CharClass>(e >> kClassShift & 3)};
    if (!(e & kBase)) return f;
    while (p < end && t.may_mark(p, end)) {
      const unsigned char* q = p;
      const std::uint32_t m = next_entry(t, q, end) >> kMarkShift & 3;
      const char32_t both = m ? combined(t, f.c, 0xFF9D + m) : 0;
      if (!both) break;
      f.c = both;
      p = q;
    }
    return f;
  }
};

// The UTF-8 form, read as fold_each reads it.
struct Utf8Text {
  static constexpr bool kShortRuns = false;
  [[gnu::always_inline]] static Folded read(const Cp932Terms& t, const unsigned char*& p, const unsigned char* end) {
    const auto at = [&](std::size_t& i) {
      return next_char({reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)}, i);
    };
    std::size_t i = 0;
    const FoldedClass f = fold_classify(at(i));
    Folded out{f.c, f.cls};
    // Only a lead byte of 0xEF or above can start a half-width mark.
    while (i < static_cast<std::size_t>(end - p) && p[i] >= 0xEF) {
      std::size_t j = i;
      const char32_t m = at(j);
      const char32_t both = m == 0xFF9E || m == 0xFF9F ? combined(t, out.c, m) : 0;
      if (!both) break;
      out.c = both;
      i = j;
    }
    p += i;
    return out;
  }
};

// After a line end (`first`, read just before p) inside a Japanese run:
// where the run goes on past it, else null. One line end, or CR and one
// more, between two characters of Japanese runs joins them; any other
// line ends separate.
template <class Text>
const unsigned char* past_line_end(const Cp932Terms& t, char32_t first, const unsigned char* p,
                                   const unsigned char* end) {
  for (int n = 1; p < end; ++n) {
    const unsigned char* q = p;
    const Folded f = Text::read(t, q, end);
    if (f.cls != CharClass::LineEnd) return f.cls == CharClass::Japanese && (n == 1 || first == '\r') ? p : nullptr;
    if (n == 2) return nullptr;
    p = q;
  }
  return nullptr;
}

// Double-byte characters of a Japanese run from p while they are kanji or
// kana of the first plane that no mark follows (before stop, at most
// end - 2, so that the byte after each is there to look at): each with
// the character before it (`last`, of the first plane) gives a pair and
// the char key of the first, in the space Any, without a test of the
// room (the caller leaves room for two keys a character). Returns where
// it stopped; leaves `last` the run's character before that.
[[gnu::always_inline]] inline const unsigned char* any_pairs(const Cp932Terms& t, TermFiller& filler,
                                                             const unsigned char* p, const unsigned char* stop,
                                                             char32_t& last) {
  TermFiller::State s = filler.state();
  std::uint32_t a = last;
  while (p < stop) {
    const std::uint32_t e = t.pairs[t.row[p[0]] | p[1]];
    if (e & t.stop_before[p[2]]) break;
    const std::uint32_t b = e & 0xFFFF;
    // The pair, as TermFiller::add_hashed adds it.
    const TermKey pk = kPair | static_cast<TermKey>(a) << 21 | b;
    const std::size_t i = static_cast<std::size_t>((pk * TermFiller::kSlotMix) >> s.shift);
    const std::uint32_t in = s.slots[i];
    const TermCount seen = s.terms[in];
    const std::uint32_t known = seen.key == pk;
    if ((in != 0) > known) [[unlikely]] {
      TermFiller::probe(s, pk, i);
    } else {
      TermFiller::enter(s, s.slots[i], in, seen.count, known, pk);
    }
    // The char key of the first, as TermFiller::add_direct adds it.
    const TermKey ck = kChar | a;
    const std::uint32_t c = s.chars[a];
    const TermCount was = s.terms[c];
    TermFiller::enter(s, s.chars[a], c, was.count, static_cast<std::uint32_t>(c <= s.size) & (was.key == ck), ck);
    a = b;
    p += 2;
  }
  filler.state().size = s.size;
  last = a;
  return p;
}

// The text is read in three states, each a loop of its own: between runs,
// in a word (its FNV-1a so far), in a Japanese run (its character before).
// Each state's common case takes a short way: ASCII letters and digits in

// About how many terms a text gives in one space or in both, from n, half
// its bytes: CP932 log text gives some 0.4 terms a byte (a kanji or kana,
// two bytes, gives a pair and a character, about half of them new), UTF-8
// fewer. Only the first size of the table hangs on it.
template <bool kAlsoTitle>
std::size_t expected_terms(std::size_t n) {
  return kAlsoTitle ? 2 * n : n;
}

// Adds each token's key, in Any and (for a title) in Title as well.
template <bool kAlsoTitle>
struct Adder {
  TermFiller bag;
  std::uint32_t tokens = 0;
  [[gnu::always_inline]] void hashed(TermKey k) {
    bag.add_hashed(k);
    if constexpr (kAlsoTitle) bag.add_hashed(k | kTitle);
  }
  [[gnu::always_inline]] void character(char32_t c) {
    bag.add_char(c, 0);
    if constexpr (kAlsoTitle) bag.add_char(c, kTitle);
  }
  [[gnu::always_inline]] void word(std::uint64_t fnv) {
    hashed(word_of(fnv));
    ++tokens;
  }
  // A pair of a Japanese run, with the char key of its first.
  [[gnu::always_inline]] void pair(char32_t a, char32_t b) {
    hashed(pair_of(a, b));
    character(a);
    ++tokens;
  }
  [[gnu::always_inline]] void run_end(char32_t last) {
    character(last);
    ++tokens;
  }
};

// The short way through a Japanese run of CP932 text while there is room
// for it (two keys a character): from p to the first character the
// general way reads. Only for the space Any.
[[gnu::noinline]] const unsigned char* short_run(const Cp932Terms& t, Adder<false>& add, const unsigned char* p,
                               const unsigned char* end, char32_t& last) {
  while (last < 0x10000 && end - p > 2) {
    const std::uint32_t n = add.bag.room() / 2;
    if (n == 0) {
      add.bag.make_room(2);
      continue;
    }
    const unsigned char* const from = p;
    const unsigned char* const stop = p + std::min(static_cast<std::size_t>(end - 2 - p), std::size_t{2} * n);
    p = any_pairs(t, add.bag, p, stop, last);
    add.tokens += static_cast<std::uint32_t>(p - from) / 2;
    if (p < stop) break;
  }
  return p;
}

// The terms of a text, read in three states, each a loop of its own:
// between tokens, in a word (`h` its FNV-1a so far), in a Japanese run
// (`last` its character before). ASCII bytes are the same in both forms:
// letters and digits take a short way in words, other ASCII bytes between
// tokens; every other character is read by the text's own way, and runs
// of CP932 kanji and kana by the short way of their own.
template <class Text, bool kAlsoTitle>
void add_terms(std::string_view text, TermBag& bag) {
  const Cp932Terms& t = cp932_terms();
  Adder<kAlsoTitle> add{TermFiller(bag, expected_terms<kAlsoTitle>(text.size() / 2))};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  std::uint64_t h = 0;  // the word's FNV-1a so far
  char32_t last = 0;    // the Japanese run's character before
  Folded f{};           // the character the text's own way read last
between:
  while (p < end) {
    if (t.single[*p] & kAsciiWord) goto word_starts;
    if (*p < 0x80) {
      ++p;  // a separator or a line end: nothing open to end or join
      continue;
    }
    f = Text::read(t, p, end);
    if (f.cls == CharClass::Japanese) goto run_starts;
    if (f.cls == CharClass::Word) goto word_starts_with_f;
  }
  goto done;
word_starts_with_f:
  h = fnv_char(kFnvBasis, f.c);
  goto word;
word_starts:
  h = kFnvBasis;
word:
  while (p < end) {
    if (const std::uint32_t s = t.single[*p]; s & kAsciiWord) {
      h = fnv_byte(h, static_cast<unsigned char>(s));
      ++p;
    } else if (*p < 0x80) {
      add.word(h);
      ++p;
      goto between;
    } else if (f = Text::read(t, p, end); f.cls == CharClass::Word) {
      h = fnv_char(h, f.c);
    } else {
      add.word(h);
      if (f.cls == CharClass::Japanese) goto run_starts;
      goto between;
    }
  }
  add.word(h);
  goto done;
run_starts:
  last = f.c;
  for (;;) {
    if constexpr (Text::kShortRuns && !kAlsoTitle) p = short_run(t, add, p, end, last);
    if (p == end) break;
    if (t.single[*p] & kAsciiWord) {
      add.run_end(last);
      goto word_starts;
    }
    f = Text::read(t, p, end);
    if (f.cls == CharClass::Japanese) {
      add.pair(last, f.c);
      last = f.c;
      continue;
    }
    if (f.cls == CharClass::LineEnd) {
      if (const unsigned char* q = past_line_end<Text>(t, f.c, p, end)) {
        p = q;
        continue;
      }
    }
    add.run_end(last);
    if (f.cls == CharClass::Word) goto word_starts_with_f;
    goto between;
  }
  add.run_end(last);
done:
  add.bag.finish();
  bag.tokens += add.tokens;
}

}  // namespace

void add_text_terms(std::string_view utf8, Space space, TermBag& bag) {
  if (space == Space::Title) add_terms<Utf8Text, true>(utf8, bag);
  else add_terms<Utf8Text, false>(utf8, bag);
}

void add_cp932_terms(std::string_view cp932, Space space, TermBag& bag) {
  if (space == Space::Title) add_terms<Cp932Text, true>(cp932, bag);
  else add_terms<Cp932Text, false>(cp932, bag);
}

}  // namespace qovrim::search
