// Text as the search index sees it: CP932 converted to Unicode (bytes
// without a mapping become U+FFFD), folded so that the ways of writing the
// same letter match (full-width and half-width letters, digits and
// katakana, ASCII letter case), and each character classed as part of a
// word, a Japanese run or a separator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qovrim::search {

// UTF-8 text of CP932 bytes; a byte (or pair) with no mapping gives U+FFFD.
std::string to_unicode(std::string_view cp932);

// Decodes one UTF-8 character at s[i]; advances i. Bad bytes give U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

// Folds one character: full-width ASCII to ASCII, the ideographic space to
// a blank, half-width katakana to full-width, a few full-width signs to
// their plain forms, ASCII capitals to small letters.
char32_t fold_char(char32_t c);
// A half-width voiced or semi-voiced mark after a folded katakana: the
// combined letter, or 0 when the two do not combine.
char32_t combine_mark(char32_t base, char32_t mark);

enum class CharClass { Separator, Word, Japanese, LineEnd };
// The class of a folded character. Words are letters and digits of
// alphabetic scripts; every other character that is not punctuation, a
// blank or a symbol (kanji, kana, the long vowel mark, user-defined
// characters) belongs to a Japanese run.
CharClass classify(char32_t folded);

// A folded character with the bytes of the UTF-8 text it came from.
struct FoldedChar {
  char32_t c;
  std::size_t start, end;
  CharClass cls;
};
// Folds UTF-8 text character by character. Half-width marks combine with
// the letter before them. A line end between two characters of Japanese
// runs is dropped, so that a word wrapped onto the next line is still one
// run; every other line end is a separator.
std::vector<FoldedChar> fold_text(std::string_view utf8);
// The same into `out` (emptied first), reusing its memory.
void fold_text(std::string_view utf8, std::vector<FoldedChar>& out);

// The folded text as plain UTF-8 (for tests and for finding a hit again).
std::string fold_string(std::string_view utf8);

}  // namespace qovrim::search
