#include "search/tokenizer.h"

#include <sqlite3.h>

#include <cstring>

#include "search/fold.h"

namespace qovrim::search {

namespace {

// Cuts the folded characters of a text into tokens as they come (see
// fold_each), calling emit(text, bytes, start, end) for each token. A token
// whose characters stand unfolded and side by side in the text is handed
// out as those bytes of the text; any other is written out first: a word
// into `word`, which the caller keeps from text to text (so nothing is
// allocated once it has grown), a pair or a character into a small buffer.
template <class Emit>
class TokenCutter {
 public:
  TokenCutter(std::string_view text, bool query, std::string& word, Emit& emit)
      : text_(text), query_(query), word_(word), emit_(emit) {}

  void push(const FoldedChar& f) {
    if (f.cls != run_) end_run();
    if (f.cls == CharClass::Word) {
      if (run_ != CharClass::Word) start_run(f);
      add_to_word(f);
    } else if (f.cls == CharClass::Japanese) {
      if (run_ != CharClass::Japanese) start_run(f);
      // Each character with the one after it, in documents and queries.
      if (run_length_ > 0) emit_pair(last_, f);
      last_ = f;
      ++run_length_;
    }
    run_ = f.cls;
  }

  void finish() { end_run(); }

 private:
  void start_run(const FoldedChar& f) {
    // The last character of a query's run stands alone when more tokens
    // follow, so that every run keeps the positions it has in a document.
    if (deferred_) emit_single(last_);
    deferred_ = false;
    if (f.cls == CharClass::Word) {
      word_size_ = 0;
      word_start_ = word_end_ = f.start;
      word_same_ = true;
    } else {
      run_length_ = 0;
    }
  }

  void add_to_word(const FoldedChar& f) {
    if (word_same_ && f.same && f.start == word_end_) {
      word_end_ = f.end;
      return;
    }
    if (word_same_) {
      // Written out from here on: first the bytes taken as they stand.
      word_same_ = false;
      word_size_ = word_end_ - word_start_;
      if (word_.size() < word_size_ + 4) word_.resize(2 * word_size_ + 64);
      std::memcpy(word_.data(), text_.data() + word_start_, word_size_);
    }
    if (word_size_ + 4 > word_.size()) word_.resize(2 * word_.size() + 64);
    word_size_ = static_cast<std::size_t>(put_utf8(word_.data() + word_size_, f.c) - word_.data());
    word_end_ = f.end;
  }

  void emit_single(const FoldedChar& f) {
    if (f.same) return emit_(text_.data() + f.start, f.end - f.start, f.start, f.end);
    char one[4];
    emit_(one, static_cast<std::size_t>(put_utf8(one, f.c) - one), f.start, f.end);
  }

  void emit_pair(const FoldedChar& a, const FoldedChar& b) {
    if (a.same && b.same && a.end == b.start) return emit_(text_.data() + a.start, b.end - a.start, a.start, b.end);
    char pair[8];
    char* o = put_utf8(put_utf8(pair, a.c), b.c);
    emit_(pair, static_cast<std::size_t>(o - pair), a.start, b.end);
  }

  void end_run() {
    if (run_ == CharClass::Word) {
      if (word_same_) emit_(text_.data() + word_start_, word_end_ - word_start_, word_start_, word_end_);
      else emit_(word_.data(), word_size_, word_start_, word_end_);
    } else if (run_ == CharClass::Japanese) {
      // A document's run ends with its last character alone; so does a
      // query's run of one character. A longer query run keeps its last
      // character for a token that may follow.
      if (!query_ || run_length_ == 1) emit_single(last_);
      else deferred_ = true;
    }
    run_ = CharClass::Separator;
  }

  const std::string_view text_;
  const bool query_;
  std::string& word_;
  Emit& emit_;
  CharClass run_ = CharClass::Separator;
  std::size_t word_size_ = 0, word_start_ = 0, word_end_ = 0;
  bool word_same_ = true;
  FoldedChar last_{};
  std::size_t run_length_ = 0;
  bool deferred_ = false;
};

// The tokens of a UTF-8 text, in one pass.
template <class Emit>
void cut_tokens(std::string_view utf8, bool query, std::string& word, Emit&& emit) {
  TokenCutter<Emit> cutter(utf8, query, word, emit);
  fold_each(utf8, [&](const FoldedChar& f) { cutter.push(f); });
  cutter.finish();
}

}  // namespace

void tokenize(std::string_view utf8, bool query, const std::function<void(const Token&)>& each) {
  std::string word;
  Token t;
  t.colocated = false;
  cut_tokens(utf8, query, word, [&](const char* text, std::size_t bytes, std::size_t start, std::size_t end) {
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
    before = gap ? CharClass::Separator : last;
    last = f.cls;
    gap = false;
  });
  return last == CharClass::Japanese && before != CharClass::Japanese;
}

namespace {

int create(void*, const char**, int, Fts5Tokenizer** out) {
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
  cut_tokens(std::string_view(text, static_cast<std::size_t>(bytes)), query, word,
             [&](const char* t, std::size_t n, std::size_t start, std::size_t end) {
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
