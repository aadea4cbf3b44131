// The cutting of folded characters into tokens, shared by the tokenizer
// (which hands out each token's text) and the terms of the index (which
// maps each token to its key without writing its text when it can).
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "search/fold.h"

namespace qovrim::search::detail {

// Cuts the folded characters of a text into tokens as they come (see
// fold_each). The sink gets every token in order, through one of:
//   word(text, bytes, start, end)  a word: its text is the bytes of the
//       text when its characters stand unfolded and side by side there,
//       else it is written out into `word`, which the caller keeps from
//       text to text (so nothing is allocated once it has grown);
//   pair(a, b)   two neighbouring characters of a Japanese run;
//   single(f)    one character of a Japanese run standing alone.
template <class Sink>
class TokenCutter {
 public:
  TokenCutter(std::string_view text, bool query, std::string& word, Sink& sink)
      : text_(text), query_(query), word_(word), sink_(sink) {}

  void push(const FoldedChar& f) {
    if (f.cls != run_) end_run();
    if (f.cls == CharClass::Word) {
      if (run_ != CharClass::Word) start_run(f);
      add_to_word(f);
    } else if (f.cls == CharClass::Japanese) {
      if (run_ != CharClass::Japanese) start_run(f);
      // Each character with the one after it, in documents and queries.
      if (run_length_ > 0) sink_.pair(last_, f);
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
    if (deferred_) sink_.single(last_);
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

  void end_run() {
    if (run_ == CharClass::Word) {
      if (word_same_) sink_.word(text_.data() + word_start_, word_end_ - word_start_, word_start_, word_end_);
      else sink_.word(word_.data(), word_size_, word_start_, word_end_);
    } else if (run_ == CharClass::Japanese) {
      // A document's run ends with its last character alone; so does a
      // query's run of one character. A longer query run keeps its last
      // character for a token that may follow.
      if (!query_ || run_length_ == 1) sink_.single(last_);
      else deferred_ = true;
    }
    run_ = CharClass::Separator;
  }

  const std::string_view text_;
  const bool query_;
  std::string& word_;
  Sink& sink_;
  CharClass run_ = CharClass::Separator;
  std::size_t word_size_ = 0, word_start_ = 0, word_end_ = 0;
  bool word_same_ = true;
  FoldedChar last_{};
  std::size_t run_length_ = 0;
  bool deferred_ = false;
};

// The tokens of a UTF-8 text, in one pass.
template <class Sink>
void cut_tokens(std::string_view utf8, bool query, std::string& word, Sink& sink) {
  TokenCutter<Sink> cutter(utf8, query, word, sink);
  fold_each(utf8, [&](const FoldedChar& f) { cutter.push(f); });
  cutter.finish();
}

// A sink that hands out every token's text: emit(text, bytes, start, end).
// A pair or a character is the bytes of the text when it stands unfolded
// there, else written into a small buffer.
template <class Emit>
struct TextSink {
  std::string_view text;
  Emit& emit;
  void word(const char* t, std::size_t n, std::size_t start, std::size_t end) { emit(t, n, start, end); }
  void single(const FoldedChar& f) {
    if (f.same) return emit(text.data() + f.start, f.end - f.start, f.start, f.end);
    char one[4];
    emit(one, static_cast<std::size_t>(put_utf8(one, f.c) - one), f.start, f.end);
  }
  void pair(const FoldedChar& a, const FoldedChar& b) {
    if (a.same && b.same && a.end == b.start) return emit(text.data() + a.start, b.end - a.start, a.start, b.end);
    char two[8];
    char* o = put_utf8(put_utf8(two, a.c), b.c);
    emit(two, static_cast<std::size_t>(o - two), a.start, b.end);
  }
};

// The tokens of a UTF-8 text with their texts.
template <class Emit>
void cut_token_texts(std::string_view utf8, bool query, std::string& word, Emit&& emit) {
  TextSink<Emit> sink{utf8, emit};
  cut_tokens(utf8, query, word, sink);
}

}  // namespace qovrim::search::detail
