/*
 * Asks how a log is to be exported, has the output file picked, runs the export and reports the
 * outcome. export_log_interactively drives it in that order, and a cancel in the dialog or at the
 * file choice ends it before the output is opened. The dialog holds its choices only in its
 * widgets; options() turns them into LogOptions after the dialog has closed. The caller's kind and
 * title, the progress window and the cancel poll are added afterwards.
 */
#include "export/ui/frmEXPORT.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "export/output.h"
#include "export/messages.h"
#include "fs/fs.h"
#include "shell/ui/pickers.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"

namespace qovrim::ui {

namespace {

// Takes digits only: "42" gives 4 * 10 + 2 = 42, while a sign or a letter gives -1. An empty
// string gives 0, so callers that need a number must test for empty as well.
std::int64_t number_of(const std::string& mno) {
  std::int64_t v = 0;
  for (char c : sj::trim(mno)) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A long export shows its progress in a small window whose 中止 button
// stops it between pages.
class ProgressWindow : public Progress {
 public:
  // The range 0 to 0 makes Qt show a busy bar instead of a percentage. The window stays hidden for
  // the first 500 ms, so a short export does not flash it.
  explicit ProgressWindow(QWidget* parent) : dlg_(qu("書き出し中…"), qu("中止"), 0, 0, parent) {
    dlg_.setWindowTitle(qu("書き出し"));
    dlg_.setWindowModality(Qt::WindowModal);
    dlg_.setMinimumDuration(500);
  }
  void status(std::string_view utf8) override { dlg_.setLabelText(qu(utf8)); }
  // The export runs on the window's own thread, so a click on the cancel button is delivered only
  // when events are processed here. Without this, cancel_requested() would stay false.
  void pump() override { QApplication::processEvents(); }
  bool cancel_requested() override { return dlg_.wasCanceled(); }

 private:
  QProgressDialog dlg_;
};

}  // namespace

frmEXPORT::frmEXPORT(const std::string& message_number, const std::string& page_number, QWidget* parent)
    : QDialog(parent), message_(message_number), page_(page_number) {
  setObjectName(QStringLiteral("frmEXPORT"));
  setWindowTitle(qu("書き出し"));
  auto* layout = new QVBoxLayout(this);

  // Radio buttons with the same parent exclude each other. Each group box is the parent of its own
  // buttons, so choosing a format leaves the scope alone.
  auto* format = new QGroupBox(qu("形式"), this);
  auto* fl = new QVBoxLayout(format);
  optTEXT = new QRadioButton(qu("テキスト (UTF-8)"), format);
  optHTML = new QRadioButton(qu("HTML (１ページ、目次つき)"), format);
  optHTML->setChecked(true);
  fl->addWidget(optTEXT);
  fl->addWidget(optHTML);
  layout->addWidget(format);

  auto* scope = new QGroupBox(qu("範囲"), this);
  auto* sl = new QVBoxLayout(scope);
  optLOG = new QRadioButton(qu("ログ全体"), scope);
  optPAGE = new QRadioButton(qu("表示中のページ"), scope);
  optTHREAD = new QRadioButton(qu("表示中の発言のスレッド"), scope);
  optMESSAGE = new QRadioButton(qu("表示中の発言"), scope);
  optLOG->setChecked(true);
  // The separate test for empty is needed because number_of gives 0 for an empty string, which
  // would pass as a number.
  optPAGE->setEnabled(number_of(page_) >= 0 && !page_.empty());
  optTHREAD->setEnabled(number_of(message_) >= 0 && !message_.empty());
  optMESSAGE->setEnabled(optTHREAD->isEnabled());
  for (QRadioButton* b : {optLOG, optPAGE, optTHREAD, optMESSAGE}) sl->addWidget(b);
  layout->addWidget(scope);

  chkTREE = new QCheckBox(qu("コメントツリーの順に並べる"), this);
  chkTREE->setChecked(true);
  chkCRLF = new QCheckBox(qu("テキストの改行を CR LF にする"), this);
  // HTML is preselected, so this starts disabled; the connection below then follows each change of
  // optTEXT. A change of the default format has to change this line too.
  chkCRLF->setEnabled(false);
  layout->addWidget(chkTREE);
  layout->addWidget(chkCRLF);
  connect(optTEXT, &QRadioButton::toggled, chkCRLF, &QCheckBox::setEnabled);

  auto* buttons = new QHBoxLayout;
  cmdOK = new QPushButton(qu("Ｏ　Ｋ"), this);
  cmdCANCEL = new QPushButton(qu("キャンセル"), this);
  cmdOK->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCANCEL);
  layout->addLayout(buttons);
  connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(cmdCANCEL, &QPushButton::clicked, this, &QDialog::reject);
}

// With optLOG checked none of the scope lines applies, and the scope LogOptions starts with
// stands.
exporter::LogOptions frmEXPORT::options() const {
  exporter::LogOptions o;
  o.format = optTEXT->isChecked() ? exporter::Format::Text : exporter::Format::Html;
  o.order = chkTREE->isChecked() ? exporter::Order::Tree : exporter::Order::File;
  // A disabled check box keeps its tick, so the format is tested again: text, then CR LF ticked,
  // then back to HTML gives false.
  o.crlf = optTEXT->isChecked() && chkCRLF->isChecked();
  if (optPAGE->isChecked()) o.scope = {exporter::Scope::PageOf, number_of(page_)};
  if (optTHREAD->isChecked()) o.scope = {exporter::Scope::Thread, number_of(message_)};
  if (optMESSAGE->isChecked()) o.scope = {exporter::Scope::Message, number_of(message_)};
  return o;
}

// Borrows the shared picker state for one output choice. OUTFILE is cleared first, so an empty
// value afterwards means nothing was picked, and FILEMODE returns to 0 before any return.
std::string choose_output_file(SharedState& state, Services& services, QWidget* parent, const std::string& name) {
  std::int16_t file_result = state.FILERESULT;
  state.FILEMODE = 1;
  state.OUTFILE.clear();
  state.OUTNAME = name;
  pick_file(state, services, parent);
  state.FILEMODE = 0;
  state.FILERESULT = file_result;  // the archive chooser's result is not this dialog's
  std::string path = state.OUTFILE;
  if (path.empty()) return {};
  // fs::exists does not follow links, so a link whose target is gone also brings up the question.
  if (fs::exists(path) && services.dialogs.ask(exporter::MSG_FILE + sj::to_utf8_lossy(path) + exporter::MSG_REPLACE_FILE,
                                               Buttons::YesNo, Icon::Exclamation) != Answer::Yes)
    return {};
  return path;
}

void export_log_interactively(SharedState& state, Services& services, QWidget* parent, const std::string& viewfile,
                              int logkind, const std::string& title, const std::string& message_number,
                              const std::string& page_number) {
  frmEXPORT dlg(message_number, page_number, parent);
  if (dlg.exec() != QDialog::Accepted) return;
  exporter::LogOptions o = dlg.options();
  o.kind = logkind;
  o.title = title;

  std::string base = sj::trim(state.LOGNAME);
  std::size_t dot = base.rfind('.');
  // "ROOM.LOG" becomes "ROOM", but ".LOG" keeps its name because its only dot is at 0.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  if (base.empty()) base = "LOG";
  std::string out_path =
      choose_output_file(state, services, parent, base + (o.format == exporter::Format::Html ? ".html" : ".txt"));
  if (out_path.empty()) return;

  QApplication::setOverrideCursor(Qt::WaitCursor);
  ProgressWindow progress(parent);
  o.progress = &progress;
  o.cancelled = [&progress] { return progress.cancel_requested(); };
  exporter::FileOutput out;
  fs::Error error = out.open(out_path);
  fs::Result<exporter::LogReport> r;
  if (!error) {
    r = exporter::export_log(viewfile, o, out);
    // The file is committed only after export_log succeeded; otherwise its error is carried on.
    // From here `error` alone decides, and `r` is read only when it is empty.
    error = r ? out.commit() : r.error;
  }
  QApplication::restoreOverrideCursor();
  if (error) {
    services.dialogs.tell(std::string(exporter::MSG_NOT_WRITTEN) + "\r\r" + error.message);
    return;
  }
  std::string text = std::to_string(r->messages) + exporter::MSG_WRITTEN + "\r\r" + sj::to_utf8_lossy(out_path);
  if (r->unmapped) text += "\r\r" + exporter::describe_unmapped(*r);
  services.dialogs.ask(text, Buttons::Ok, Icon::Information);
}

}  // namespace qovrim::ui
