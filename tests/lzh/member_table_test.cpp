// The reader's compact member table gives back each member as the header
// reader made it: every field, in archive order, whatever mix of optional
// parts the members before it had.
#include <gtest/gtest.h>

#include <stdexcept>

#include "lzh/archive/archive.h"
#include "text/cp932.h"

namespace {

using namespace qovrim;
using namespace qovrim::lzh;

void expect_same(const Member& got, const Member& want) {
  EXPECT_EQ(got.level, want.level);
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.packed, want.packed);
  EXPECT_EQ(got.original, want.original);
  EXPECT_EQ(got.crc, want.crc);
  EXPECT_EQ(got.os, want.os);
  EXPECT_EQ(got.has_os, want.has_os);
  EXPECT_EQ(got.attribute, want.attribute);
  EXPECT_EQ(got.dos_attribute, want.dos_attribute);
  EXPECT_EQ(got.mtime, want.mtime);
  EXPECT_EQ(got.unix_mode, want.unix_mode);
  EXPECT_EQ(got.unix_uid, want.unix_uid);
  EXPECT_EQ(got.unix_gid, want.unix_gid);
  EXPECT_EQ(got.unix_user, want.unix_user);
  EXPECT_EQ(got.unix_group, want.unix_group);
  EXPECT_EQ(got.comment, want.comment);
  EXPECT_EQ(got.folders, want.folders);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.absolute, want.absolute);
  EXPECT_EQ(got.is_folder, want.is_folder);
  EXPECT_EQ(got.is_symlink, want.is_symlink);
  EXPECT_EQ(got.link_target, want.link_target);
  EXPECT_EQ(got.header_offset, want.header_offset);
  EXPECT_EQ(got.data_offset, want.data_offset);
}

TEST(MemberTable, GivesBackEveryFieldOfEveryMember) {
  Member plain;  // a mail's member: a name, sizes, a time
  plain.level = 2;
  plain.method = "-lh5-";
  plain.packed = 300;
  plain.original = 812;
  plain.crc = 0xBEEF;
  plain.os = 'U';
  plain.has_os = true;
  plain.mtime = 1700000000;
  plain.unix_mode = 0100644;
  plain.name = "M0001234.TXT";
  plain.header_offset = 0;
  plain.data_offset = 51;

  Member full = plain;  // every optional part, odd values at the edges
  full.level = 3;
  full.method = "-lhd-";
  full.packed = 0x1'0000'0001ull;
  full.original = 0xFFFF'FFFF'FFFF'FFFFull;
  full.os = '\x80';
  full.attribute = 0x10;
  full.dos_attribute = 0xFFFF;
  full.mtime = -11644473600LL;
  full.unix_uid = 0;
  full.unix_gid = 65535;
  full.unix_user = "user";
  full.unix_group = "group";
  full.comment = std::string("with\0nul", 8);
  full.folders = {sj::sjis("ログ"), std::string(200, 'd'), ""};
  full.name = std::string(300, 'n');  // a length over two bytes of 7 bits
  full.absolute = true;
  full.is_symlink = true;
  full.link_target = "../target";
  full.header_offset = 1ull << 40;
  full.data_offset = (1ull << 40) + (1u << 20) + 33;

  Member bare;  // a level-0 header without its extension area
  bare.level = 0;
  bare.method = "-lh0-";
  bare.attribute = 0x20;
  bare.name = "A";
  bare.header_offset = 900;
  bare.data_offset = 925;

  Member folder = bare;  // a folder entry without a name
  folder.method = "-lhd-";
  folder.name.clear();
  folder.folders = {"dir"};
  folder.is_folder = true;

  const Member members[] = {plain, full, bare, folder, plain};
  MemberTable table;
  for (const Member& m : members) table.push_back(m);
  table.shrink_to_fit();
  ASSERT_EQ(table.size(), std::size(members));
  std::size_t i = 0;
  for (const Member& got : table) {
    SCOPED_TRACE("member " + std::to_string(i));
    expect_same(got, members[i]);
    expect_same(table[i], members[i]);
    ++i;
  }
  EXPECT_EQ(i, std::size(members));
  EXPECT_THROW((void)table.at(i), std::out_of_range);
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.begin(), table.end());
}

}  // namespace
