// The program's help: a built-in help window over the help text shipped
// with the program, reached through the four requests of the help menu, and
// QUIT_APP, which closes it and ends the program.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "shell/services.h"

class QWidget;

namespace qovrim::ui {

// The requests of the help menu and of QUIT_APP (codes as the Windows help
// viewer numbers them).
enum class HelpCommand {
  Quit = 2,           // close the help window if this program opened it
  Contents = 3,       // the contents topic
  HelpOnHelp = 4,     // how to use help
  PartialKey = 0x105  // the keyword search; an empty key opens it with nothing typed
};

// The help file the requests name (LOGDIR + "QOVRIM.HLP"), set at start-up.
void set_help_file(const std::string& path_cp932);
const std::string& help_file();

// One help request on behalf of `owner` (the main window). `key` is the
// keyword of PartialKey. The result of a request is of no interest.
void HELP(QWidget* owner, HelpCommand command, const QString& key = QString());

// The help window while it is open, else nullptr.
QWidget* help_window();

// Closes the help window and ends the program at once: every window is
// hidden and the event loops return; the caller's handler must return
// right after calling it. Tests put a stand-in for the ending into the
// services (the help window is closed all the same).
void QUIT_APP(Services& services);
// True once QUIT_APP has run (the main window then lets itself close).
bool quitting();
// Forgets an ending that a stand-in took, for a program started again in
// the same process (window tests).
void clear_quitting();

// ------------------------------------------------------------ the help text

// One topic of the help text.
struct HelpTopic {
  QString id;
  QString title;
  QStringList keywords;
  QString html;  // the body as rich text
};
// The topics of the shipped help text, the contents topic first.
const std::vector<HelpTopic>& help_topics();
// Parses help text: "== id | title" starts a topic, "keywords: a; b" lists
// its keywords, blank lines part paragraphs, "- " lines are list items,
// "[[id]]" links to a topic by its title, "#" lines are comments.
std::vector<HelpTopic> parse_help_text(const QString& text);

}  // namespace qovrim::ui
