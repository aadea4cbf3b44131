// The archive contents window: the log members of one archive with size and
// date, the kind of log for the viewer, and two commands: view a member
// (extracted into a private folder of the work folder) or extract it into a
// folder of the user's choice.
//   In: ARCFILE, WORKDIR, LOGDIR, LOGKIND. Out: LOGKIND, LOGNAME, VIEWFILE,
//   VIEWRESULT (1 = a log was extracted for viewing, CANCELLED = closed),
//   ACTIVATED (0 before the viewer opens).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "shell/services.h"
#include "shell/shared_state.h"

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace qovrim::ui {

// One entry of the list: the listing line's columns 1-28, two blanks, columns 43-59.
struct ArchiveEntry {
  std::string text;    // the entry as shown
  std::string member;  // the member's name in the archive (the full path when the listing has it)
  std::size_t name_width = 12;  // screen columns of the name column, the same for every entry
};

// The log members of an archiver listing ("l" output): lines ended by a line
// feed that hold ".LOG" or ".TXT". Names are padded by screen columns (a
// double-byte character takes two) to the widest name, at least twelve.
std::vector<ArchiveEntry> log_entries(const std::string& listing);

// Asked before extracting over a file of the member's name.
using engine::MSG_REPLACE_QUESTION;

class frmLOGFILE : public QDialog {
  Q_OBJECT
 public:
  frmLOGFILE(SharedState& state, Services& services, QWidget* parent = nullptr);

  QListWidget* List1 = nullptr;
  QLabel* lblMSG = nullptr;
  QPushButton* cmdGO = nullptr;
  QPushButton* cmdEXTRACT = nullptr;
  QPushButton* cmdEXIT = nullptr;
  QRadioButton* optFHM[3] = {nullptr, nullptr, nullptr};

  // The private folder the last viewed member was extracted into (empty
  // when none); the browse loop removes it after viewing.
  const std::string& view_folder() const { return view_folder_; }

  void cmdGO_click();
  void cmdEXTRACT_click();
  void cmdEXIT_click();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void list_archive();
  void place_headings(std::size_t name_width);
  // True, with the message line saying so, when the archiver is busy.
  bool archiver_busy();
  void pump();

  SharedState& state_;
  Services& services_;
  std::vector<ArchiveEntry> entries_;
  std::vector<QLabel*> headings_;  // name, size and date headings over the list
  std::string view_folder_;
  bool centred_ = false;
};

}  // namespace qovrim::ui
