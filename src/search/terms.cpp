#include "search/terms.h"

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
constexpr int kFirstSlotsLog = 10;
}  // namespace

TermBag::TermBag() : slots_(std::size_t{1} << kFirstSlotsLog, Slot{0, 0, 0}), terms_(256) {
  new_generation();
  use(kFirstSlotsLog);
}

void TermBag::new_generation() {
  if (++generation_ == 0) {
    // Every 2^32 generations the table starts again from empty slots.
    for (Slot& s : slots_) s.generation = 0;
    generation_ = 1;
  }
}

void TermBag::use(int log2_slots) {
  mask_ = (std::size_t{1} << log2_slots) - 1;
  shift_ = 64 - log2_slots;
}

void TermBag::clear() {
  size_ = hashed_ = 0;
  tokens = 0;
  new_generation();
  use(kFirstSlotsLog);
}

void TermBag::fresh(TermKey k, std::uint32_t n, bool hashed) {
  terms_[size_++] = TermCount{k, n};
  if (size_ == terms_.size()) terms_.resize(2 * terms_.size());
  if (hashed && ++hashed_ * kLoad > mask_) grow();
}

void TermBag::add_direct(TermKey k, std::uint32_t n) {
  if (chars_.empty()) chars_.assign(std::size_t{2} << 16, 0);
  std::uint32_t& c = chars_[direct_index(k)];
  if (c < size_ && terms_[c].key == k) {
    terms_[c].count += n;
    return;
  }
  c = size_;
  fresh(k, n, false);
}

void TermBag::grow() {
  const int log2_slots = 64 - shift_ + 1;
  if (slots_.size() < (std::size_t{1} << log2_slots)) slots_.resize(std::size_t{1} << log2_slots, Slot{0, 0, 0});
  use(log2_slots);
  // The slots the bag held in the smaller part become stale with the new
  // generation; every hashed term is entered again.
  new_generation();
  for (std::uint32_t t = 0; t < size_; ++t) {
    if (direct(terms_[t].key)) continue;
    std::size_t i = static_cast<std::size_t>((terms_[t].key * kSlotMix) >> shift_);
    while (slots_[i].generation == generation_) i = (i + 1) & mask_;
    slots_[i] = Slot{terms_[t].key, generation_, t};
  }
}

// Adds to a bag with its tables' pointers and sizes held in locals, not
// read back from the bag after every store (which the compiler must do,
// since a store to a slot might change them).
class TermFiller {
 public:
  explicit TermFiller(TermBag& bag) : bag_(bag) {
    if (bag.chars_.empty()) bag.chars_.assign(std::size_t{2} << 16, 0);
    load();
  }
  ~TermFiller() { save(); }
  TermFiller(const TermFiller&) = delete;
  TermFiller& operator=(const TermFiller&) = delete;

  // A char key of folded character c (of the given space bit).
  void add_char(char32_t c, TermKey space) {
    const TermKey k = char_of(c) | space;
    if (c < 0x10000) [[likely]] return add_direct(k);
    add_hashed(k);
  }
  // A key that is not a char key of the first plane.
  void add_hashed(TermKey k) {
    for (std::size_t i = static_cast<std::size_t>((k * TermBag::kSlotMix) >> shift_);; i = (i + 1) & mask_) {
      TermBag::Slot& s = slots_[i];
      if (s.generation != generation_) {
        s = TermBag::Slot{k, generation_, size_};
        terms_[size_++] = TermCount{k, 1};
        if (++hashed_ * TermBag::kLoad > mask_ || size_ == room_) [[unlikely]] slow();
        return;
      }
      if (s.key == k) {
        ++terms_[s.index].count;
        return;
      }
    }
  }

 private:
  void add_direct(TermKey k) {
    // Without a branch on whether k is new (about every other character
    // of a message is, which no prediction guesses). terms_[size_] is
    // always there to be read: the room ends past it.
    std::uint32_t& place = chars_[TermBag::direct_index(k)];
    const std::uint32_t c = place < size_ ? place : size_;
    const TermCount& seen = terms_[c];
    const std::uint32_t known = static_cast<std::uint32_t>(c < size_) & static_cast<std::uint32_t>(seen.key == k);
    const std::uint32_t count = (seen.count & (0u - known)) + 1;
    const std::uint32_t at = c + (size_ - c) * (1 - known);  // c when known, else size_
    terms_[at] = TermCount{k, count};
    place = at;
    size_ += 1 - known;
    if (size_ == room_) [[unlikely]] slow();
  }
  // The terms want more room or the table more slots.
  void slow() {
    save();
    if (bag_.size_ == bag_.terms_.size()) bag_.terms_.resize(2 * bag_.terms_.size());
    if (bag_.hashed_ * TermBag::kLoad > bag_.mask_) bag_.grow();
    load();
  }
  void save() {
    bag_.size_ = size_;
    bag_.hashed_ = hashed_;
  }
  void load() {
    slots_ = bag_.slots_.data();
    terms_ = bag_.terms_.data();
    chars_ = bag_.chars_.data();
    room_ = static_cast<std::uint32_t>(bag_.terms_.size());
    size_ = bag_.size_;
    hashed_ = bag_.hashed_;
    generation_ = bag_.generation_;
    mask_ = bag_.mask_;
    shift_ = bag_.shift_;
  }
  TermBag& bag_;
  TermBag::Slot* slots_;
  TermCount* terms_;
  std::uint32_t* chars_;
  std::uint32_t room_, size_, hashed_, generation_;
  std::size_t mask_;
  int shift_;
};

// ------------------------------------------------------------------ UTF-8

namespace {

// Adds each token's key, in Any and (for a title) in Title as well.
template <bool kAlsoTitle>
struct Adder {
  TermFiller bag;
  void hashed(TermKey k) {
    bag.add_hashed(k);
    if constexpr (kAlsoTitle) bag.add_hashed(k | kTitle);
  }
  void character(char32_t c) {
    bag.add_char(c, 0);
    if constexpr (kAlsoTitle) bag.add_char(c, kTitle);
  }
};

// The document tokens of the tokenizer, each mapped to its key, with every
// character of a Japanese run as a char key: the first of each pair, and
// the run's last character (which the run's final token stands for).
template <bool kAlsoTitle>
struct BagSink {
  Adder<kAlsoTitle> add;
  std::uint32_t tokens = 0;
  void word(const char* t, std::size_t n, std::size_t, std::size_t) {
    std::uint64_t h = kFnvBasis;
    for (std::size_t i = 0; i < n; ++i) h = fnv_byte(h, static_cast<unsigned char>(t[i]));
    add.hashed(word_of(h));
    ++tokens;
  }
  void pair(const FoldedChar& a, const FoldedChar& b) {
    add.hashed(pair_of(a.c, b.c));
    add.character(a.c);
    ++tokens;
  }
  void single(const FoldedChar& f) {
    add.character(f.c);
    ++tokens;
  }
};

template <bool kAlsoTitle>
void add_utf8(std::string_view utf8, TermBag& bag) {
  thread_local std::string word;
  BagSink<kAlsoTitle> sink{{TermFiller(bag)}};
  detail::cut_tokens(utf8, false, word, sink);
  bag.tokens += sink.tokens;
}

}  // namespace

void add_text_terms(std::string_view utf8, Space space, TermBag& bag) {
  if (space == Space::Title) add_utf8<true>(utf8, bag);
  else add_utf8<false>(utf8, bag);
}

// ------------------------------------------------------------------ CP932

namespace {

// One entry per CP932 code (a single byte, or a lead byte with a trail
// byte): the folded character, its class, whether the character as
// converted is a half-width voiced or semi-voiced mark, and whether the
// folded character is a katakana that such a mark may follow. Made once
// from to_unicode's own table and fold_classify.
constexpr std::uint32_t kClassShift = 24, kMarkShift = 26, kBase = 1u << 28;

struct Cp932Terms {
  // The codes are kept by rows: row 0 the single bytes, then one row of
  // 256 second bytes for each lead byte (the table stays small enough for
  // the nearest caches). row[b] is the row of lead byte b (0: no lead).
  static constexpr int kLeads = 60;
  std::uint32_t at[(kLeads + 1) << 8];
  std::uint16_t row[256];
  bool trail[256];
  // The letter a katakana from ウ to ホ becomes with each mark (0: none).
  char32_t combined[0x30DB - 0x30A6 + 1][2];
  // Does some double-byte code convert to a half-width mark? (None does
  // in Microsoft's table: they are single bytes.)
  bool marks_in_pairs = false;

  // Can the character at p (before end) be a half-width mark? False only
  // when it cannot.
  bool may_mark(const unsigned char* p, const unsigned char* end) const {
    return marks_in_pairs || ((at[*p] >> kMarkShift & 3) && !(row[*p] && p + 1 < end && trail[p[1]]));
  }

  Cp932Terms() : at(), row(), trail(), combined() {
    unsigned rows = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (sj::is_lead(static_cast<unsigned char>(b))) row[b] = static_cast<std::uint16_t>(++rows << 8);
      trail[b] = sj::is_trail(static_cast<unsigned char>(b));
    }
    for (unsigned code = 0; code < 65536; ++code) {
      const unsigned lead = code >> 8, second = code & 0xFF;
      if (code >= 0x100 && !(row[lead] && trail[second])) continue;  // never looked up
      const char32_t raw = cp932_code_point(code);
      const FoldedClass f = fold_classify(raw);
      std::uint32_t e = (f.c & kCharBits) | static_cast<std::uint32_t>(f.cls) << kClassShift;
      if (raw == 0xFF9E) e |= 1u << kMarkShift;
      if (raw == 0xFF9F) e |= 2u << kMarkShift;
      if (code >= 0x100 && (raw == 0xFF9E || raw == 0xFF9F)) marks_in_pairs = true;
      if (f.c - 0x30A6u <= 0x30DBu - 0x30A6u) e |= kBase;
      at[code < 0x100 ? code : row[lead] | second] = e;
    }
    for (char32_t c = 0x30A6; c <= 0x30DB; ++c) {
      combined[c - 0x30A6][0] = combine_mark(c, fold_char(0xFF9E));
      combined[c - 0x30A6][1] = combine_mark(c, fold_char(0xFF9F));
    }
  }
};
static_assert(sizeof(Cp932Terms::at) / sizeof(Cp932Terms::at[0]) == (Cp932Terms::kLeads + 1) << 8);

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
inline std::uint32_t next_entry(const Cp932Terms& t, const unsigned char*& p, const unsigned char* end) {
  const unsigned char b = *p;
  const unsigned r = t.row[b];
  if (r && p + 1 < end && t.trail[p[1]]) {
    const std::uint32_t e = t.at[r | p[1]];
    p += 2;
    return e;
  }
  ++p;
  return t.at[b];
}

// The letter c becomes with the half-width marks that follow it at p,
// where it combines with them; moves p past the marks taken.
inline char32_t take_marks(const Cp932Terms& t, char32_t c, const unsigned char*& p, const unsigned char* end) {
  while (c - 0x30A6u <= 0x30DBu - 0x30A6u && p < end && t.may_mark(p, end)) {
    const unsigned char* q = p;
    const std::uint32_t m = next_entry(t, q, end) >> kMarkShift & 3;
    if (!m) break;
    const char32_t both = t.combined[c - 0x30A6][m - 1];
    if (!both) break;
    c = both;
    p = q;
  }
  return c;
}

// The rest of a Japanese run after `last` while it is double-byte
// characters that no mark follows, without the general path: adds each
// pair and character, moves p past them and leaves `last` the run's last.
template <class Add>
inline void japanese_pairs(const Cp932Terms& t, Add& add, const unsigned char*& p, const unsigned char* end,
                           char32_t& last, std::uint32_t& tokens) {
  while (p + 1 < end) {
    const unsigned r = t.row[*p];
    if (!r || !t.trail[p[1]]) break;
    const std::uint32_t f = t.at[r | p[1]];
    if (class_of(f) != kJapaneseClass || ((f & kBase) && p + 2 < end && t.may_mark(p + 2, end))) break;
    const char32_t next = f & kCharBits;
    add.hashed(pair_of(last, next));
    add.character(last);
    ++tokens;
    last = next;
    p += 2;
  }
}

// After a line end at p[-1] inside a Japanese run: where the run goes on
// past it, what follows the line ends, else null. One line end, or CR and
// one more, between two characters of Japanese runs joins them; any other
// line ends separate.
inline const unsigned char* japanese_past_line_end(const Cp932Terms& t, const unsigned char* p,
                                                   const unsigned char* end) {
  const unsigned char first = p[-1];
  const unsigned char* q = p;
  int n = 1;
  while (q < end && (*q == '\n' || *q == '\r') && n < 3) {
    ++q;
    ++n;
  }
  if ((n == 1 || (n == 2 && first == '\r')) && q < end) {
    const unsigned char* r = q;
    if (class_of(next_entry(t, r, end)) == kJapaneseClass) return q;
  }
  return nullptr;
}

template <bool kAlsoTitle>
void add_cp932(std::string_view cp932, TermBag& bag) {
  const Cp932Terms& t = cp932_terms();
  Adder<kAlsoTitle> add{TermFiller(bag)};
  const auto* p = reinterpret_cast<const unsigned char*>(cp932.data());
  const unsigned char* const end = p + cp932.size();
  enum { None, Word, Japanese } run = None;
  std::uint64_t h = 0;   // the word's FNV-1a so far
  char32_t last = 0;     // the Japanese run's character before
  std::uint32_t tokens = 0;
  auto end_run = [&] {
    if (run == Word) add.hashed(word_of(h));
    else if (run == Japanese) add.character(last);
    if (run != None) ++tokens;
    run = None;
  };
  auto in_word = [&] {
    if (run == Word) return;
    end_run();
    run = Word;
    h = kFnvBasis;
  };

  while (p < end) {
    // Words of ASCII letters and digits, the most common by far, a byte
    // at a time without the general path.
    if (*p < 0x80) {
      const std::uint32_t e = t.at[*p];
      const std::uint32_t cls = class_of(e);
      if (cls == kWordClass) {
        in_word();
        h = fnv_byte(h, static_cast<unsigned char>(e));
        ++p;
        continue;
      }
      if (cls != kLineEndClass) {
        ++p;
        end_run();
        continue;
      }
    }
    std::uint32_t e = next_entry(t, p, end);
    char32_t c = e & kCharBits;
    if (e & kBase) c = take_marks(t, c, p, end);
    switch (class_of(e)) {
      case kWordClass:
        in_word();
        h = fnv_char(h, c);
        break;
      case kJapaneseClass:
        if (run == Japanese) {
          add.hashed(pair_of(last, c));
          add.character(last);
          ++tokens;
        } else {
          end_run();
          run = Japanese;
        }
        last = c;
        japanese_pairs(t, add, p, end, last, tokens);
        break;
      case kLineEndClass:
        if (run == Japanese) {
          if (const unsigned char* q = japanese_past_line_end(t, p, end)) {
            p = q;
            break;
          }
        }
        end_run();
        break;
      default:
        end_run();
        break;
    }
  }
  end_run();
  bag.tokens += tokens;
}

}  // namespace

void add_cp932_terms(std::string_view cp932, Space space, TermBag& bag) {
  if (space == Space::Title) add_cp932<true>(cp932, bag);
  else add_cp932<false>(cp932, bag);
}

}  // namespace qovrim::search
