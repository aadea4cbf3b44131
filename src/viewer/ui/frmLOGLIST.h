// The log viewer window: the title list or the reply tree of one page of a
// log above the lines of the message chosen, with paging, search, copy,
// save and the font choice. Inputs: VIEWFILE, ARCFILE, LOGNAME, LOGKIND,
// ACTIVATED (0 = read the file on the first activation).
#pragma once

#include <QColor>
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "shell/services.h"
#include "shell/shared_state.h"
#include "viewer/log_index.h"

class QAction;
class QListWidget;
class QMenuBar;

namespace qovrim::ui {

class SplitterBar;

class frmLOGLIST : public QDialog {
  Q_OBJECT
 public:
  frmLOGLIST(SharedState& state, Services& services, QWidget* parent = nullptr);
  ~frmLOGLIST() override;

  // Controls, named as the program names them.
  QListWidget* lstTTL = nullptr;
  QListWidget* lstRES = nullptr;
  QListWidget* lstLOG = nullptr;
  QWidget* Picture1 = nullptr;
  QMenuBar* menu = nullptr;
  QAction* mnuHOZON = nullptr;
  QAction* mnuEXPORT = nullptr;  // "書き出し…"
  QAction* mnuEXIT = nullptr;
  QAction* mnuSEARCH = nullptr;
  QAction* mnuNEXT = nullptr;
  QAction* mnuPREV = nullptr;  // search backwards (Shift+F3)
  QAction* mnuCOPY = nullptr;
  QAction* mnuPAGE = nullptr;
  QAction* mnuCHAIN = nullptr;
  QAction* mnuFONT = nullptr;

  const viewer::LogReader& reader() const { return *reader_; }
  // The colour behind the matched text of a search hit.
  static QColor hit_colour() { return QColor(0xFF, 0xE0, 0x40); }

  // Handlers (also driven by tests).
  void READ_PAGE();
  void READ_PLAIN();
  void SHOW_MESSAGE(int k);
  void FIND_WORD();
  void mnuCHAIN_click();
  void mnuSEARCH_click();
  void mnuNEXT_click();
  void mnuPREV_click();
  void mnuCOPY_click();
  void mnuHOZON_click();
  void mnuEXPORT_click();
  void mnuFONT_click();
  // The font chosen in the font dialog, applied to the three lists.
  void change_font(const QString& family, double size);
  void LAYOUT_LISTS();
  // A splitter drop on `target` at height y (pixels inside that list); a
  // drop on anything but the three lists changes nothing.
  void drop_on(QWidget* target, int y);
  // The text the copy and save commands take (CP932 lines).
  std::vector<std::string> chosen_lines() const;
  // Opens on the page starting at byte `page_pos` (from 1) and shows the
  // message whose header is at byte `header_pos` (from 1), with the first
  // line holding `word` (CP932; empty: none) selected. Set before showing.
  void open_at(FilePos page_pos, FilePos header_pos, std::string word);

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // The parts the window is built of, in the order the constructor makes them.
  void build_menu();
  void build_lists();  // the three lists and the splitter bar between them
  void connect_handlers();
  void apply_font(const QString& family, double size);
  void set_title();
  void begin_filling();
  // Fills the message list; with a hit, the matched text is marked.
  void fill_log(const std::vector<std::string>& lines, const viewer::LogReader::Hit* hit = nullptr);
  void search(bool backwards);
  void place_splitter();
  QListWidget* top_list() const;  // the top list in front
  // The height the top lists take for a wanted one: whole rows.
  int whole_rows(int wanted) const;
  // Gives both top lists that height, the message list the rest.
  void settle_top(int wanted);
  int inner_height() const;
  int top_of_lists() const;
  void on_top_selection(QListWidget* list);
  void show_selected(QListWidget* list);

  SharedState& state_;
  Services& services_;
  std::unique_ptr<viewer::LogReader> reader_;
  std::vector<std::string> log_lines_;  // the CP932 lines shown in lstLOG
  QWidget* client_ = nullptr;
  bool placed_ = false;
  bool filling_ = false;  // lists being filled: selection changes show nothing
  int shown_ = 0;         // message whose lines lstLOG holds (0 = none, or a search hit)
  FilePos start_page_{0}, start_header_{0};  // open_at
  std::string start_word_;
};

}  // namespace qovrim::ui
