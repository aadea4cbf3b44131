/*
 * Fills the folder, drive and file lists of a picker. Rows show text converted for Qt, while the
 * path or name bytes used for file access are kept beside them, in item data or in a vector with
 * the same order. Opening a folder rebuilds the whole folder list and then calls on_change;
 * picking another volume calls on_pick. The lists do not call one another and reach the outside
 * only through these callbacks.
 */
#include "shell/ui/folder_lists.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>

#include "fs/fs.h"
#include "shell/ui/qt_text.h"
#include "text/cp932.h"

namespace qovrim::ui {

namespace {

// The root part of a path: "/" or "C:\".
bool same_name(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return sj::equals_nocase(a, b);
#else
  return a == b;
#endif
}

}  // namespace

// Strips trailing separators one at a time, so /data// becomes /data; the size test keeps a lone /
// whole.
std::string normal_folder(std::string path) {
  while (path.size() > 1 && fs::ends_with_separator(path)) {
    std::string up = path.substr(0, path.size() - 1);
#ifdef _WIN32
    if (up.size() == 2 && up[1] == ':') break;  // "C:\" stays
#endif
    path = up;
  }
  return path;
}

// Returns the index of the longest volume path that holds the path, or -1 when none does. With
// volumes / and /mnt, /mnt/a gives 1 and /home gives 0.
int volume_index(const std::vector<std::string>& volumes, const std::string& path) {
  const std::string p = normal_folder(path);
  int best = -1;
  std::size_t best_len = 0;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const std::string v = normal_folder(volumes[i]);
    bool holds = false;
    if (same_name(p, v)) {
      holds = true;
    } else if (p.size() > v.size() && same_name(p.substr(0, v.size()), v)) {
      // A shared prefix is not enough, or /mnt would hold /mnt2: either the volume itself ends in
      // a separator, as / does, or the path has one right after it.
      holds = fs::ends_with_separator(v) || fs::ends_with_separator(p.substr(0, v.size() + 1));
    }
    if (holds && (best < 0 || v.size() > best_len)) {
      best = static_cast<int>(i);
      best_len = v.size();
    }
  }
  return best;
}

// ---------------------------------------------------------------- FolderList

FolderList::FolderList(QWidget* parent) : QListWidget(parent) {
  connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* it) {
    // The path is copied out first, because open_folder clears the rows it came from.
    const std::string f = folder_of(row(it));
    if (!f.empty() && f != open_) open_folder(f);
  });
}

bool FolderList::open_folder(const std::string& folder_in) {
  const std::string folder = normal_folder(folder_in);
  fs::ListResult sub = fs::list(folder, "*", fs::EntryKind::Folders);
  // Nothing has been changed yet, so after a failed listing the old rows and open_ still stand.
  if (sub.error) return false;

  // The chain from the root down to the folder.
  std::vector<std::string> chain;
  for (std::string f = folder;;) {
    chain.push_back(f);
    std::string up = fs::parent(f);
    // An empty parent or one equal to the path both mean the root is reached; without this test
    // the climb would not end.
    if (up.empty() || up == f) break;
    f = up;
  }
  std::reverse(chain.begin(), chain.end());

  clear();
  const QIcon open_icon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed_icon = style()->standardIcon(QStyle::SP_DirClosedIcon);
  int depth = 0;
  for (const std::string& f : chain) {
    std::string label = depth == 0 ? f : fs::file_name(f);
    auto* item = new QListWidgetItem(open_icon, QString(depth * 2, QLatin1Char(' ')) + qs(label), this);
    // The full path goes into the item, since the label is indented and below the root holds only
    // the last name.
    item->setData(Qt::UserRole, QByteArray(f.data(), static_cast<qsizetype>(f.size())));
    ++depth;
  }
  // Taken before the subfolders are added, when the last row is the open folder itself: row 2 for
  // /a/b, after / and /a.
  const int current_row = count() - 1;
  for (const std::string& name : sub.names) {
    const std::string f = fs::join(folder, name);
    auto* item = new QListWidgetItem(closed_icon, QString(depth * 2, QLatin1Char(' ')) + qs(name), this);
    item->setData(Qt::UserRole, QByteArray(f.data(), static_cast<qsizetype>(f.size())));
  }
  // Both open_ and the current row are set before the callback, which therefore sees the new
  // folder.
  open_ = folder;
  setCurrentRow(current_row);
  if (on_change) on_change();
  return true;
}

// Climbs to the first ancestor that opens: with /a/b/c and /a/b gone, it opens /a. When even the
// root fails, the current folder is tried.
void FolderList::open_nearest(const std::string& folder) {
  for (std::string f = normal_folder(folder); !f.empty();) {
    if (open_folder(f)) return;
    const std::string up = fs::parent(f);
    if (up == f) break;
    f = up;
  }
  open_folder(fs::current_folder());
}

std::string FolderList::folder_of(int r) const {
  const QListWidgetItem* it = item(r);
  if (!it) return {};
  const QByteArray b = it->data(Qt::UserRole).toByteArray();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

void FolderList::keyPressEvent(QKeyEvent* e) {
  // Enter opens the highlighted folder, as a double-click does.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentRow() >= 0) {
    const std::string f = folder_of(currentRow());
    if (!f.empty() && f != open_) open_folder(f);
    return;
  }
  QListWidget::keyPressEvent(e);
}

// Ancestor rows are compared too, and the topmost match wins.
int FolderList::row_of_name(const std::string& name) const {
  for (int r = 0; r < count(); ++r)
    if (fs::file_name(folder_of(r)) == name) return r;
  return -1;
}

// ---------------------------------------------------------------- DriveList

DriveList::DriveList(QWidget* parent, std::vector<std::string> volumes)
    : QComboBox(parent), volumes_(std::move(volumes)) {
  const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const std::string& v : volumes_) addItem(icon, qs(v));
  // Choosing the volume already shown is no change: the open folder stays.
  connect(this, &QComboBox::activated, this, [this](int i) {
    if (i == shown_) return;
    shown_ = i;
    if (on_pick) on_pick();
  });
}

void DriveList::show_volume_of(const std::string& path) {
  const int i = volume_index(volumes_, path);
  // Keeps this change of index from the combo box's listeners. An index of -1 leaves no volume
  // selected.
  QSignalBlocker block(this);
  setCurrentIndex(i);
  shown_ = i;
}

std::string DriveList::volume() const {
  const int i = currentIndex();
  return i >= 0 && i < static_cast<int>(volumes_.size()) ? volumes_[static_cast<std::size_t>(i)] : std::string();
}

// ---------------------------------------------------------------- FileList

FileList::FileList(QWidget* parent, std::string patterns) : QListWidget(parent), patterns_(std::move(patterns)) {}

void FileList::list_folder(const std::string& folder) {
  clear();
  // Rows are added in the order of names_, so one row number serves both.
  names_ = fs::list(folder, patterns_, fs::EntryKind::Files).names;
  for (const std::string& n : names_) addItem(qs(n));
  setCurrentRow(-1);
}

std::string FileList::highlighted() const {
  const int r = currentRow();
  // In Qt the current row need not be selected, so both are tested.
  if (r < 0 || r >= static_cast<int>(names_.size()) || !item(r)->isSelected()) return {};
  return names_[static_cast<std::size_t>(r)];
}

int FileList::row_of_name(const std::string& name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace qovrim::ui
