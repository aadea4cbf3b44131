#include "engine/ui/browse.h"

#include <QWidget>

#include "engine/ui/frmLOGFILE.h"
#include "fs/fs.h"
#include "shell/ui/pickers.h"
#include "text/cp932.h"
#include "viewer/ui/frmLOGLIST.h"

namespace qovrim::ui {

namespace {

// The save folder of the page shown, else the log folder.
std::string start_folder(const SharedState& state) {
  if (state.PAGECOUNT > 0 && state.CURPAGE >= 1 && state.CURPAGE < static_cast<int>(state.PAGES.size())) {
    std::string d = sj::rtrim(state.PAGES[static_cast<std::size_t>(state.CURPAGE)].COPYDIR);
    if (!d.empty()) return d;
  }
  return state.LOGDIR;
}


// The contents window of the chosen archive (ARCFILE) and the viewer, round
// again until the contents window is closed; each extracted copy goes when
// its viewer closes.
void list_and_view(SharedState& state, Services& services, QWidget* parent) {
  if (state.WORKDIR.empty()) {
    state.WORKDIR = fs::temp_folder();
    if (!fs::ends_with_separator(state.WORKDIR)) state.WORKDIR += fs::separator();
  }
  state.VIEWRESULT = 0;
  while (state.VIEWRESULT != CANCELLED) {
    std::string folder;
    {
      frmLOGFILE list(state, services, parent);
      list.exec();
      folder = list.view_folder();
    }
    if (state.VIEWRESULT != 1) break;
    {
      frmLOGLIST viewer_window(state, services, parent);
      viewer_window.exec();
    }
    // The extracted copy goes, with the private folder it was put in; one
    // left behind is in the temporary folder and harms nothing.
    ignore_error(fs::remove(state.VIEWFILE));
    if (!folder.empty()) ignore_error(fs::remove_tree(folder));
    state.VIEWRESULT = 0;
  }
}

}  // namespace

void run_browse_loop(SharedState& state, Services& services, QWidget* parent) {
  if (parent) parent->hide();
  state.FILEMODE = 0;
  state.ARCDIR = start_folder(state);
  for (;;) {
    // Reset before every choice: a cancelled save dialog inside the viewer
    // must not end the browsing.
    state.FILERESULT = 0;
    state.FILEMODE = 0;
    pick_file(state, services, parent);
    if (state.FILERESULT == CANCELLED) break;
    list_and_view(state, services, parent);
  }
  services.progress.status("");
  if (parent) parent->show();
}

void view_archive(SharedState& state, Services& services, QWidget* parent, const std::string& archive) {
  if (parent) parent->hide();
  state.ARCFILE = archive;
  state.ARCDIR = fs::parent(archive);
  state.WORKDIR.clear();  // the system's temporary folder, as the file picker chooses it
  list_and_view(state, services, parent);
  services.progress.status("");
  if (parent) parent->show();
}

}  // namespace qovrim::ui
