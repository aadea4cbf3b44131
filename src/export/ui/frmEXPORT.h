// The export dialog of the viewer: format (UTF-8 text or HTML), what to
// export (the whole log, the page shown, the thread or the message shown),
// the order and the line ends; then the output file through the file
// picker, and the export with the wait cursor.
#pragma once

#include <QDialog>
#include <string>

#include "export/log_export.h"
#include "shell/services.h"
#include "shell/shared_state.h"

class QCheckBox;
class QRadioButton;
class QPushButton;

namespace qovrim::ui {

class frmEXPORT : public QDialog {
  Q_OBJECT
 public:
  // `message_number`: the number of the message shown (empty: none shown,
  // so the thread and message choices are disabled); `page_number`: the
  // number of a message on the page shown (empty: no page).
  frmEXPORT(const std::string& message_number, const std::string& page_number, QWidget* parent = nullptr);

  QRadioButton* optTEXT = nullptr;
  QRadioButton* optHTML = nullptr;
  QRadioButton* optLOG = nullptr;
  QRadioButton* optPAGE = nullptr;
  QRadioButton* optTHREAD = nullptr;
  QRadioButton* optMESSAGE = nullptr;
  QCheckBox* chkTREE = nullptr;
  QCheckBox* chkCRLF = nullptr;
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdCANCEL = nullptr;

  // The options chosen (format, order, line ends, scope).
  exporter::LogOptions options() const;

 private:
  std::string message_, page_;
};

// The output file of an export: the file picker in its output mode,
// offering `name` (CP932), and the question before replacing a file that
// exists. Empty when the user cancelled either.
std::string choose_output_file(SharedState& state, Services& services, QWidget* parent, const std::string& name);

// The whole command of the viewer's "書き出し…": the dialog, the file
// picker (offering NAME.txt or NAME.html), the question before replacing a
// file, the export, and its result in a message box. `title` is UTF-8.
void export_log_interactively(SharedState& state, Services& services, QWidget* parent, const std::string& viewfile,
                              int logkind, const std::string& title, const std::string& message_number,
                              const std::string& page_number);

}  // namespace qovrim::ui
