/*
 * Cuts text into folded tokens with one shared cutter, both for direct callers and for SQLite's
 * full-text engine. The engine reaches it through the callbacks that register_tokenizer() hands
 * over on one connection, so each connection needs its own registration before it uses the
 * tokenizer.
 */
#include "search/tokenizer.h"

#include <sqlite3.h>

#include <cstring>

#include "search/fold.h"
#include "search/token_cutter.h"

namespace qovrim::search {

void tokenize(std::string_view utf8, bool query, const std::function<void(const Token&)>& each) {
  std::string word;
  // Reused for every token: a caller that keeps one past its call must copy it.
  Token t;
  t.colocated = false;
  detail::cut_token_texts(utf8, query, word, [&](const char* text, std::size_t bytes, std::size_t start, std::size_t end) {
    t.text.assign(text, bytes);
    t.start = start;
    t.end = end;
    each(t);
  });
}

bool ends_in_single(std::string_view utf8) {
  // The classes of the last two word or Japanese characters.
  CharClass last = CharClass::Separator, before = CharClass::Separator;
  bool gap = false;  // a separator since the last one
  fold_each(utf8, [&](const FoldedChar& f) {
    if (f.cls != CharClass::Word && f.cls != CharClass::Japanese) {
      gap = true;
      return;
    }
    // A separator parts two runs, so "東 京" ends in a single character while "東京" does not;
    // separators at the end change nothing.
    before = gap ? CharClass::Separator : last;
    last = f.cls;
    gap = false;
  });
  return last == CharClass::Japanese && before != CharClass::Japanese;
}

namespace {

int create(void*, const char**, int, Fts5Tokenizer** out) {
  // No state is kept per tokenizer: the shared address merely serves as a handle, and destroy()
  // has nothing to free.
  static int instance = 0;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

[[gnu::flatten]] int run(Fts5Tokenizer*, void* ctx, int flags, const char* text, int bytes,
        int (*token)(void*, int, const char*, int, int, int)) {
  const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
  int rc = SQLITE_OK;
  thread_local std::string word;
  detail::cut_token_texts(std::string_view(text, static_cast<std::size_t>(bytes)), query, word,
             [&](const char* t, std::size_t n, std::size_t start, std::size_t end) {
               // The cutter cannot be stopped midway, so after a refusal the remaining tokens are
               // cut but dropped, keeping the first code.
               if (rc != SQLITE_OK) return;
               rc = token(ctx, 0, t, static_cast<int>(n), static_cast<int>(start), static_cast<int>(end));
             });
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    // The step writes the engine's pointer through this address; the type string must match
    // exactly, else api stays null.
    sqlite3_bind_pointer(st, 1, reinterpret_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return api;
}

bool register_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (!api) return false;
  fts5_tokenizer t{create, destroy, run};
  return api->xCreateTokenizer(api, TOKENIZER_NAME, nullptr, &t, nullptr) == SQLITE_OK;
}

}  // namespace qovrim::search
