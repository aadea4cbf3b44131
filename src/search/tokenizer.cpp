#include "search/tokenizer.h"

#include <sqlite3.h>

#include <vector>

#include "search/fold.h"

namespace qovrim::search {

namespace {

// Writes one character as UTF-8 at o; returns the end.
inline char* put_utf8(char* o, char32_t c) {
  if (c < 0x80) {
    *o++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *o++ = static_cast<char>(0xC0 | (c >> 6));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (c >> 18));
    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

// The tokens of folded characters; `each` is called with every token (its
// text reused from token to token, so the loop allocates nothing once the
// buffers have grown).
template <class Each>
void tokens_of(const std::vector<FoldedChar>& chars, bool query, Each&& each) {
  const std::size_t n = chars.size();
  Token t;
  std::size_t i = 0;
  while (i < n) {
    CharClass cls = chars[i].cls;
    if (cls != CharClass::Word && cls != CharClass::Japanese) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && chars[j].cls == cls) ++j;
    if (cls == CharClass::Word) {
      t.text.resize(4 * (j - i));
      char* o = t.text.data();
      for (std::size_t k = i; k < j; ++k) o = put_utf8(o, chars[k].c);
      t.text.resize(static_cast<std::size_t>(o - t.text.data()));
      t.start = chars[i].start;
      t.end = chars[j - 1].end;
      t.colocated = false;
      each(t);
    } else if (!query) {
      // Each character gives the pair it starts; the run's last, itself.
      for (std::size_t k = i; k < j; ++k) {
        char pair[8];
        char* o = put_utf8(pair, chars[k].c);
        t.start = chars[k].start;
        t.end = chars[k].end;
        if (k + 1 < j) {
          o = put_utf8(o, chars[k + 1].c);
          t.end = chars[k + 1].end;
        }
        t.text.assign(pair, static_cast<std::size_t>(o - pair));
        t.colocated = false;
        each(t);
      }
    } else if (j - i == 1) {
      t.text.clear();
      append_utf8(t.text, chars[i].c);
      t.start = chars[i].start;
      t.end = chars[i].end;
      t.colocated = false;
      each(t);
    } else {
      for (std::size_t k = i; k + 1 < j; ++k) {
        t.text.clear();
        append_utf8(t.text, chars[k].c);
        append_utf8(t.text, chars[k + 1].c);
        t.start = chars[k].start;
        t.end = chars[k + 1].end;
        t.colocated = false;
        each(t);
      }
      bool more = false;
      for (std::size_t k = j; k < n && !more; ++k)
        more = chars[k].cls == CharClass::Word || chars[k].cls == CharClass::Japanese;
      if (more) {
        t.text.clear();
        append_utf8(t.text, chars[j - 1].c);
        t.start = chars[j - 1].start;
        t.end = chars[j - 1].end;
        t.colocated = false;
        each(t);
      }
    }
    i = j;
  }
}

}  // namespace

void tokenize(std::string_view utf8, bool query, const std::function<void(const Token&)>& each) {
  std::vector<FoldedChar> chars = fold_text(utf8);
  tokens_of(chars, query, each);
}

bool ends_in_single(std::string_view utf8) {
  std::vector<FoldedChar> chars = fold_text(utf8);
  std::size_t n = chars.size();
  while (n > 0 && chars[n - 1].cls != CharClass::Word && chars[n - 1].cls != CharClass::Japanese) --n;
  return n > 0 && chars[n - 1].cls == CharClass::Japanese && (n == 1 || chars[n - 2].cls != CharClass::Japanese);
}

namespace {

int create(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance = 0;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

int run(Fts5Tokenizer*, void* ctx, int flags, const char* text, int bytes,
        int (*token)(void*, int, const char*, int, int, int)) {
  bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
  int rc = SQLITE_OK;
  thread_local std::vector<FoldedChar> chars;
  fold_text(std::string_view(text, static_cast<std::size_t>(bytes)), chars);
  tokens_of(chars, query, [&](const Token& t) {
    if (rc != SQLITE_OK) return;
    rc = token(ctx, t.colocated ? FTS5_TOKEN_COLOCATED : 0, t.text.data(), static_cast<int>(t.text.size()),
               static_cast<int>(t.start), static_cast<int>(t.end));
  });
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(st, 1, reinterpret_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return api;
}

}  // namespace

bool register_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (!api) return false;
  fts5_tokenizer t{create, destroy, run};
  return api->xCreateTokenizer(api, TOKENIZER_NAME, nullptr, &t, nullptr) == SQLITE_OK;
}

}  // namespace qovrim::search
