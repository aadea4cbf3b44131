// Start-up removal of view folders left behind by a run that was killed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "shell/view_folders.h"
#include "support/testing.h"

namespace qovrim {
namespace {

namespace stdfs = std::filesystem;

void age(const std::string& path, std::chrono::seconds by) {
  stdfs::last_write_time(path, stdfs::file_time_type::clock::now() - by);
}

TEST(ViewFolders, OnlyOurOwnOlderFoldersGo) {
  test::TempDir dir;
  // Left by a killed run: an old view folder still holding the extracted log.
  dir.write("QOVRIM-VIEW-a1B2c3/ROOM01.TXT", "log");
  age(dir.file("QOVRIM-VIEW-a1B2c3"), std::chrono::hours(2));
  // Things that are not ours to remove, all as old.
  dir.write("QOVRIM-VIEWER/keep", "x");            // another name
  dir.write("qovrim-view-x1y2z3/keep", "x");       // another letter case
  dir.write("MY-QOVRIM-VIEW-1/keep", "x");         // the prefix inside a longer name
  dir.write("QOVRIM-VIEW-file", "a file, not a folder");
  dir.write("QOVRIM-VIEW-mine/keep", "x");         // a user's name after the prefix
  dir.write("QOVRIM-VIEW-a1B2c3d/keep", "x");      // longer than the folder maker's suffix
  dir.write("QOVRIM-VIEW-a1-2c3/keep", "x");       // not letters and digits
  dir.write("TARGET/keep", "x");                   // reached through a link
  stdfs::create_directory_symlink(dir.file("TARGET"), dir.file("QOVRIM-VIEW-link"));
  for (const char* n : {"QOVRIM-VIEWER", "qovrim-view-x1y2z3", "MY-QOVRIM-VIEW-1", "QOVRIM-VIEW-file", "QOVRIM-VIEW-mine",
                        "QOVRIM-VIEW-a1B2c3d", "QOVRIM-VIEW-a1-2c3", "TARGET"})
    age(dir.file(n), std::chrono::hours(2));
  const auto started = stdfs::file_time_type::clock::now() - std::chrono::minutes(1);
  // Made after the start: in use by this run.
  dir.write("QOVRIM-VIEW-d4E5f6/ROOM02.TXT", "in view");

  EXPECT_EQ(remove_stale_view_folders(dir.path(), started), 1u);
  EXPECT_FALSE(dir.has("QOVRIM-VIEW-a1B2c3"));
  EXPECT_TRUE(dir.has("QOVRIM-VIEW-d4E5f6/ROOM02.TXT"));
  for (const char* n : {"QOVRIM-VIEWER/keep", "qovrim-view-x1y2z3/keep", "MY-QOVRIM-VIEW-1/keep", "QOVRIM-VIEW-file",
                        "QOVRIM-VIEW-mine/keep", "QOVRIM-VIEW-a1B2c3d/keep", "QOVRIM-VIEW-a1-2c3/keep", "TARGET/keep",
                        "QOVRIM-VIEW-link"})
    EXPECT_TRUE(dir.has(n)) << n;
}

TEST(ViewFolders, MissingBaseRemovesNothing) {
  test::TempDir dir;
  EXPECT_EQ(remove_stale_view_folders(dir.file("GONE"), stdfs::file_time_type::clock::now()), 0u);
  EXPECT_EQ(remove_stale_view_folders("", stdfs::file_time_type::clock::now()), 0u);
}

}  // namespace
}  // namespace qovrim
