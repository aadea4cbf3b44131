// The drive, folder and file lists of the two pickers. Paths are CP932
// program paths; the lists show them converted.
//
// The folder list shows the open folder the classic way: the chain of
// folders from the volume's root down to the open folder, then the folders
// inside it. A click only highlights; a double-click (or Enter) opens the
// folder, which is what changes the open folder.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <functional>
#include <string>
#include <vector>

namespace qovrim::ui {

// The volume (a root or mount point from `volumes`) that holds `path`: the
// longest one that is `path` itself or a leading folder of it. -1 when none.
int volume_index(const std::vector<std::string>& volumes, const std::string& path);

// A folder path without a trailing separator, except a root.
std::string normal_folder(std::string path);

class FolderList : public QListWidget {
 public:
  explicit FolderList(QWidget* parent);

  // Opens `folder`; false (and nothing changes) when it cannot be read.
  bool open_folder(const std::string& folder);
  // Opens `folder`, or when it cannot be read the nearest folder above it
  // that can, else the current folder.
  void open_nearest(const std::string& folder);
  const std::string& open() const { return open_; }
  // Runs after every change of the open folder.
  std::function<void()> on_change;

  // The folder an item stands for (tests double-click items by name).
  std::string folder_of(int row) const;
  int row_of_name(const std::string& name_cp932) const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::string open_;
};

class DriveList : public QComboBox {
 public:
  DriveList(QWidget* parent, std::vector<std::string> volumes);
  const std::vector<std::string>& volumes() const { return volumes_; }
  // Selects the volume that holds `path` without running on_pick.
  void show_volume_of(const std::string& path);
  std::string volume() const;
  // Runs when the user picks a volume.
  std::function<void()> on_pick;

 private:
  std::vector<std::string> volumes_;
  int shown_ = -1;
};

class FileList : public QListWidget {
 public:
  FileList(QWidget* parent, std::string patterns);
  void set_patterns(std::string patterns) { patterns_ = std::move(patterns); }
  void list_folder(const std::string& folder);
  // The highlighted file's name (CP932); empty when none.
  std::string highlighted() const;
  int row_of_name(const std::string& name_cp932) const;

 private:
  std::string patterns_;
  std::vector<std::string> names_;
};

}  // namespace qovrim::ui
