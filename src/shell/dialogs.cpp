/*
 * Answers from two first-in, first-out queues, one for message boxes and one for input boxes. Each
 * request is recorded before an answer is looked for, so the record also holds those that met an
 * empty queue.
 */
#include "shell/dialogs.h"

namespace qovrim {

namespace {

// An OK-only box is answered OK whatever the script says, so that scripts
// list only real choices.
bool only_ok(Buttons b) { return b == Buttons::Ok; }

}  // namespace

Answer ScriptedDialogs::ask(std::string_view text, Buttons buttons, Icon icon, std::string_view title) {
  asked_.push_back({std::string(text), std::string(title), buttons, icon, false});
  // Returns before the queue is touched, so a notice between two questions uses up no answer.
  if (only_ok(buttons)) return Answer::Ok;
  if (answers_.empty()) return fallback_;
  Answer a = answers_.front();
  answers_.pop_front();
  return a;
}

std::optional<std::string> ScriptedDialogs::input(std::string_view prompt, std::string_view title,
                                                  std::string_view default_text) {
  asked_.push_back({std::string(prompt), std::string(title), Buttons::OkCancel, Icon::None, true});
  (void)default_text;
  if (replies_.empty()) return std::nullopt;
  // A queued nullopt plays a cancelled box, the same result as an empty queue.
  auto r = replies_.front();
  replies_.pop_front();
  return r;
}

std::vector<std::string> ScriptedDialogs::texts() const {
  std::vector<std::string> out;
  for (const auto& a : asked_) out.push_back(a.text);
  return out;
}

bool ScriptedDialogs::was_asked(std::string_view part) const {
  for (const auto& a : asked_)
    if (a.text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace qovrim
