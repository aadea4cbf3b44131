// The index's own tokenizer: folded text (see fold.h) cut into ASCII and
// other alphabetic words, and Japanese runs indexed as single characters
// and as pairs of neighbours, so that queries of any length find every
// occurrence. Registered with SQLite's full-text engine as "qovrim".
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct sqlite3;
struct fts5_api;

namespace qovrim::search {

inline constexpr const char* TOKENIZER_NAME = "qovrim";

// Tokens of a text. In a document every character of a Japanese run gives
// the pair it starts, the run's last character itself; words give one
// token each, so every character or word takes one position. In a query a
// run of one character gives that character, a longer run its pairs, and
// the run's last character when more tokens follow, so that runs keep the
// positions they have in documents. A query that ends in a run of one
// character matches it as a prefix (the pairs it starts and itself); see
// ends_in_single().
struct Token {
  std::string text;
  std::size_t start, end;  // bytes of the UTF-8 input
  bool colocated;
};
void tokenize(std::string_view utf8, bool query, const std::function<void(const Token&)>& each);

// Does the query text end in a Japanese run of one character?
bool ends_in_single(std::string_view utf8);

// The connection's full-text engine, through which tokenizers are
// registered; null when SQLite was built without it.
fts5_api* fts5_of(sqlite3* db);

// Registers the tokenizer on a connection. False when the full-text engine
// is missing.
bool register_tokenizer(sqlite3* db);

}  // namespace qovrim::search
