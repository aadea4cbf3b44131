// The dialog service: every question, message and text-input box of the
// program goes through it, from the windows and from the engine alike. The
// window program shows real message boxes; tests and the command-line face
// answer from a script.
//
// Texts here are UTF-8: they meet the screen. Callers convert CP932 data
// they put into a message with sj::to_utf8_lossy.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qovrim {

enum class Icon { None, Exclamation, Question, Information, Critical };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

class DialogService {
 public:
  virtual ~DialogService() = default;

  // A message box; returns the button pressed. An empty title means the
  // program's name.
  virtual Answer ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title = {}) = 0;

  // A text-input box with a prompt and a default answer. nullopt when it
  // was cancelled; the text typed otherwise (may be empty).
  virtual std::optional<std::string> input(std::string_view prompt, std::string_view title,
                                           std::string_view default_text) = 0;

  // A refusal, limit or failure: exclamation icon, OK button.
  void tell(std::string_view text, std::string_view title = {}) {
    ask(text, Buttons::Ok, Icon::Exclamation, title);
  }
};

// Answers from a script, and records what was asked. When the script runs
// out, `fallback` answers message boxes (Cancel by default, so that nothing
// destructive happens by accident) and input boxes are cancelled.
class ScriptedDialogs : public DialogService {
 public:
  struct Asked {
    std::string text;
    std::string title;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    bool is_input = false;
  };

  ScriptedDialogs& answer(Answer a) { answers_.push_back(a); return *this; }
  ScriptedDialogs& reply(std::optional<std::string> text) { replies_.push_back(std::move(text)); return *this; }
  void set_fallback(Answer a) { fallback_ = a; }

  Answer ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title = {}) override;
  std::optional<std::string> input(std::string_view prompt, std::string_view title,
                                   std::string_view default_text) override;

  const std::vector<Asked>& asked() const { return asked_; }
  // Texts of all message boxes and input prompts, in order.
  std::vector<std::string> texts() const;
  bool was_asked(std::string_view text_part) const;
  std::size_t pending_answers() const { return answers_.size() + replies_.size(); }

 private:
  std::deque<Answer> answers_;
  std::deque<std::optional<std::string>> replies_;
  std::vector<Asked> asked_;
  Answer fallback_ = Answer::Cancel;
};

}  // namespace qovrim
