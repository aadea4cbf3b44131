// The archive writer and reader together: members copied byte for byte,
// replacement, failures that leave the old archive, names and sizes kept,
// and extraction confined to its folder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "lzh/format/crc16.h"
#include "lzh/archive/archive_lock.h"
#include "lzh/archive/extract.h"
#include "lzh/archive/leftovers.h"
#include "lzh/format/header.h"
#include "lzh/api/operations.h"
#include "lzh/support/enc_reference_decoder.h"
#include "lzh/support/lzh_testing.h"
#include "lzh/archive/writer.h"
#include "support/testing.h"
#include "text/cp932.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qovrim;
using namespace qovrim::lzh;
using namespace qovrim::lzh::test;

ArchiveReader open_or_fail(const std::string& path) {
  ArchiveReader r;
  EXPECT_TRUE(r.open(path)) << r.error();
  return r;
}

TEST(Crc16, CheckValue) {
  const std::string s = "123456789";
  EXPECT_EQ(crc16(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 0xBB3D);
}

// Any length at any alignment, continued from any split, sums as the
// bitwise definition does (the wide paths start at 64 bytes).
TEST(Crc16, EverySplitAndLengthAgreesWithTheBitwiseSum) {
  std::mt19937 rng(9);
  std::string data(5000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  for (std::size_t len : {0, 1, 15, 16, 63, 64, 65, 79, 127, 128, 129, 1000, 4093, 4990}) {
    for (std::size_t offset : {0, 1, 7}) {
      const std::string piece = data.substr(offset, len);
      const auto* p = reinterpret_cast<const std::uint8_t*>(piece.data());
      SCOPED_TRACE(std::to_string(len) + " bytes from " + std::to_string(offset));
      EXPECT_EQ(crc16(p, piece.size()), enc_crc16(piece));
      const std::size_t split = piece.size() * 2 / 5;
      EXPECT_EQ(crc16_update(crc16(p, split), p + split, piece.size() - split), enc_crc16(piece));
    }
  }
}

TEST(Writer, KeepsOldMembersByteForByteAndAddsNewOnes) {
  qovrim::test::TempDir tmp;
  // An archive of another archiver, header levels 0 and 1.
  std::string old_bytes = level0_member("OLD.TXT", "old member\r\n");
  std::string src = *fs::read_all(corpus_dir() + "/archives/lha_unix114i/h1_lh5.lzh");
  ASSERT_FALSE(src.empty());
  ArchiveReader original = open_or_fail(corpus_dir() + "/archives/lha_unix114i/h1_lh5.lzh");
  ASSERT_FALSE(original.members().empty());
  const Member& om = original.members()[0];
  std::string h1 = src.substr(om.header_offset, om.end_offset() - om.header_offset);
  std::string archive = tmp.write("A.LZH", old_bytes + h1 + std::string(1, '\0'));

  std::string text = sample_text(100000, 1);
  std::string name = sj::sjis("表示Mixed.Txt");
  std::string file = tmp.write(name, text);
  WriteResult w = add_files(archive, {{file, name}}, WriteOptions{});
  ASSERT_TRUE(w.ok()) << w.error.message;

  std::string now = *fs::read_all(archive);
  EXPECT_EQ(now.substr(0, old_bytes.size() + h1.size()), old_bytes + h1);
  ArchiveReader r = open_or_fail(archive);
  ASSERT_EQ(r.members().size(), 3u);
  const Member& m = r.members()[2];
  EXPECT_EQ(m.level, 2);
  EXPECT_EQ(m.name, name) << "stored in CP932, letter case kept";
  EXPECT_EQ(m.method, w.methods[0]);
  EXPECT_TRUE(m.method == "-lh5-" || m.method == "-lh0-");
  StringSink out;
  const Error why = r.extract(2, &out);
  ASSERT_FALSE(why) << why.message;
  EXPECT_EQ(out.data, text);
  EXPECT_TRUE(test_command(archive).ok());
  // Nothing is left beside the archive.
  EXPECT_EQ(fs::list(tmp.path(), "*.*", fs::EntryKind::Files).names.size(), 2u);
}

TEST(Writer, ReplacesOrRefusesASameNamedMember) {
  qovrim::test::TempDir tmp;
  std::string archive = tmp.file("R.LZH");
  std::string f = tmp.write("R01_0614.LOG", "one");
  ASSERT_TRUE(add_files(archive, {{f, "R01_0614.LOG"}}, {}).ok());
  std::string before = *fs::read_all(archive);
  std::string g = tmp.write("r01_0614.log", "two");

  WriteOptions refuse;
  refuse.same_name = SameName::Refuse;
  WriteResult w = add_files(archive, {{g, "r01_0614.log"}}, refuse);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(*fs::read_all(archive), before);

  ASSERT_TRUE(add_files(archive, {{g, "r01_0614.log"}}, {}).ok());
  ArchiveReader r = open_or_fail(archive);
  ASSERT_EQ(r.members().size(), 1u);
  EXPECT_EQ(r.members()[0].name, "r01_0614.log");
  StringSink out;
  const Error why = r.extract(0, &out);
  ASSERT_FALSE(why);
  EXPECT_EQ(out.data, "two");
}

TEST(Writer, FailureLeavesTheOldArchive) {
  qovrim::test::TempDir tmp;
  std::string archive = tmp.file("F.LZH");
  std::string f = tmp.write("A.LOG", "a");
  ASSERT_TRUE(add_files(archive, {{f, "A.LOG"}}, {}).ok());
  std::string before = *fs::read_all(archive);
  struct Case {
    std::vector<AddItem> items;
    WriteOptions options;
  };
  WriteOptions bad_method;
  bad_method.method = "-lh9-";
  const Case cases[] = {
      {{{tmp.file("MISSING.LOG"), "MISSING.LOG"}}, {}},
      {{{f, "B.LOG"}, {f, "b.log"}}, {}},  // one name twice
      {{{f, "../B.LOG"}}, {}},
      {{{f, ""}}, {}},
      {{{f, "C.LOG"}}, bad_method},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(add_files(archive, c.items, c.options).ok());
    EXPECT_EQ(*fs::read_all(archive), before);
  }
  // A broken archive is not rewritten.
  std::string broken = tmp.write("BROKEN.LZH", before.substr(0, before.size() - 3));
  EXPECT_FALSE(add_files(broken, {{f, "Z.LOG"}}, {}).ok());
  EXPECT_EQ(*fs::read_all(broken), before.substr(0, before.size() - 3));
  EXPECT_EQ(fs::list(tmp.path(), "*.*", fs::EntryKind::Files).names.size(), 3u);
}

TEST(Writer, RewritesOnlyArchivesItCanCopyWhole) {
  qovrim::test::TempDir tmp;
  std::string f = tmp.write("NEW.LOG", "new log\r\n");
  const std::string one = level0_member("OLD.LOG", "old log\r\n");
  // A member of a method this library cannot decode is still copied.
  const std::string undecodable = level0_member("PM.DAT", "packed by another archiver", "-lh2-");
  const std::string end(1, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    bool added;
  };
  const Case cases[] = {
      {"end mark and transfer padding", one + undecodable + end + std::string(40, '\x1A') + std::string(3, '\0'), true},
      {"a member after a zero byte", one + end + level0_member("LOST.LOG", "would be lost") + end, false},
      {"junk after the end mark", one + end + "trailing text", false},
      {"data before the first header", std::string(7, 'x') + one + end, false},
      {"a header cut short", one + one.substr(0, 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = tmp.write("C.LZH", c.bytes);
    WriteResult w = add_files(archive, {{f, "NEW.LOG"}}, {});
    EXPECT_EQ(w.ok(), c.added) << w.error.message;
    std::string now = *fs::read_all(archive);
    if (!c.added) {
      EXPECT_EQ(now, c.bytes);
      continue;
    }
    const std::size_t kept = one.size() + undecodable.size();
    EXPECT_EQ(now.substr(0, kept), c.bytes.substr(0, kept));
    ArchiveReader r = open_or_fail(archive);
    ASSERT_EQ(r.members().size(), 3u);
    EXPECT_EQ(r.members()[2].name, "NEW.LOG");
  }
  EXPECT_EQ(fs::list(tmp.path(), "*.*", fs::EntryKind::Files).names.size(), 2u) << "no temporary file left";
}

TEST(Writer, FullDiskLeavesTheOldArchiveAndNoTemporaryFile) {
  qovrim::test::TempDir tmp;
  std::string archive = tmp.file("D.LZH");
  std::string small = tmp.write("A.LOG", "a");
  ASSERT_TRUE(add_files(archive, {{small, "A.LOG"}}, {}).ok());
  const std::string before = *fs::read_all(archive);
  std::string noise;
  std::uint32_t x = 11;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>(x >> 24);
  }
  std::string big = tmp.write("BIG.LOG", noise);
  // Files may not grow past 64 KB: writes of the new archive fail as they
  // do on a full disk, in the compressing and in the storing pass.
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small_files = was;
  small_files.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small_files), 0);
  std::vector<WriteResult> results;
  for (const char* method : {"-lh5-", "-lh0-"}) {
    WriteOptions o;
    o.method = method;
    results.push_back(add_files(archive, {{big, "BIG.LOG"}}, o));
  }
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, previous);
  for (const auto& w : results) EXPECT_FALSE(w.ok());
  EXPECT_EQ(*fs::read_all(archive), before);
  EXPECT_EQ(fs::list(tmp.path(), "*.*", fs::EntryKind::Files).names.size(), 3u);
}

TEST(Writer, RefusesAFileThatIsNotWhatItsSizeSaid) {
  // The system's status file says 0 bytes and then reads as many: the
  // member would hold less than the file, as for a log still growing.
  if (!stdfs::exists("/proc/self/status")) GTEST_SKIP();
  qovrim::test::TempDir tmp;
  std::string archive = tmp.file("G.LZH");
  for (const char* method : {"-lh0-", "-lh5-"}) {
    WriteOptions o;
    o.method = method;
    WriteResult w = add_files(archive, {{"/proc/self/status", "STATUS.TXT"}}, o);
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(stdfs::exists(archive));
  }
  EXPECT_TRUE(stdfs::is_empty(tmp.path()));
}

TEST(Writer, ControlCharactersOfNamesAreShownEscapedInEveryMessage) {
  qovrim::test::TempDir tmp;
  std::string f = tmp.write("R\x1B[2J.LOG", "x");
  CommandResult a = add_command(tmp.file("E.LZH"), {f}, {});
  ASSERT_TRUE(a.ok()) << a.error.message;
  EXPECT_EQ(a.output.find('\x1B'), std::string::npos);
  EXPECT_NE(a.output.find("R^[[2J.LOG"), std::string::npos) << a.output;
  // Nor do the messages about a member or a link target carry them.
  WriteOptions refuse;
  refuse.same_name = SameName::Refuse;
  WriteResult again = add_files(tmp.file("E.LZH"), {{f, "R\x1B[2J.LOG"}}, refuse);
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(again.error.message.find('\x1B'), std::string::npos) << again.error.message;
  std::string link = tmp.write("L.LZH", level0_member("L|/\x1B]2;x\x07", "", "-lhd-") + std::string(1, '\0'));
  stdfs::create_directory(tmp.file("o"));
  CommandResult x = extract_command(link, tmp.file("o"), {}, false);
  EXPECT_FALSE(x.ok());
  EXPECT_EQ(x.error.message.find('\x1B'), std::string::npos) << x.error.message;
  EXPECT_EQ(x.output.find('\x1B'), std::string::npos);
}

TEST(Writer, EmptyAndIncompressibleFilesAreStored) {
  qovrim::test::TempDir tmp;
  std::string noise;
  std::uint32_t x = 7;
  for (int i = 0; i < 70000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>(x >> 24);
  }
  std::string a = tmp.write("EMPTY.DAT", "");
  std::string b = tmp.write("NOISE.DAT", noise);
  std::string archive = tmp.file("S.LZH");
  WriteResult w = add_files(archive, {{a, "EMPTY.DAT"}, {b, "NOISE.DAT"}}, {});
  ASSERT_TRUE(w.ok()) << w.error.message;
  EXPECT_EQ(w.methods, (std::vector<std::string>{"-lh0-", "-lh0-"}));
  ArchiveReader r = open_or_fail(archive);
  ASSERT_EQ(r.members().size(), 2u);
  EXPECT_EQ(r.members()[1].packed, noise.size());
}

// A member header followed by `packed` bytes of data that are a hole in a
// sparse file, read back.
Result<std::optional<Member>> read_sparse_member(const qovrim::test::TempDir& tmp, const std::string& header,
                                                 std::uint64_t packed) {
  std::string path = tmp.write("SPARSE.LZH", header);
  stdfs::resize_file(path, header.size() + packed + 1);
  File f;
  if (const Error e = f.open(path, File::Mode::Read)) return e;
  return read_header(f, 0, f.size());
}

TEST(Header, SizesAbove4GbUseTheWideHeader) {
  qovrim::test::TempDir tmp;
  NewHeader h;
  h.name = "BIG.DAT";
  h.original = h.packed = 5000000000ull;
  h.wide_sizes = true;
  const auto r = read_sparse_member(tmp, build_level2_header(h), h.packed);
  ASSERT_TRUE(r && *r) << r.error.message;
  EXPECT_EQ((*r)->original, 5000000000ull);
  EXPECT_EQ((*r)->packed, 5000000000ull);
  EXPECT_EQ((*r)->name, "BIG.DAT");
}

// Level 1 counts its extended headers in the 32-bit packed size, so a stored
// member of just under 4 GB does not fit; the writer says so before writing.
TEST(Header, OldLevelsTakeNoMoreThanTheirSizeFieldsHold) {
  qovrim::test::TempDir tmp;
  for (int level : {0, 1}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::uint64_t max = max_member_size(level);
    EXPECT_GE(max, 0xFFFFFFFFull - 64);
    EXPECT_LE(max, 0xFFFFFFFFull);
    // The largest member reads back with its size.
    NewHeader h;
    h.name = "BIG.DAT";
    h.original = h.packed = max;
    const auto r = read_sparse_member(tmp, build_header(h, level), h.packed);
    ASSERT_TRUE(r && *r) << r.error.message;
    EXPECT_EQ((*r)->packed, max);
    EXPECT_EQ((*r)->original, max);
    // One byte more is refused up front (a sparse file: nothing is read).
    std::string big = tmp.write("BIG" + std::to_string(level) + ".DAT", "");
    stdfs::resize_file(big, max + 1);
    WriteOptions options;
    options.method = "-lh0-";
    options.level = level;
    WriteResult w = add_files(tmp.file("OUT.LZH"), {{big, "BIG.DAT"}}, options);
    EXPECT_FALSE(w.ok());
    EXPECT_NE(w.error.message.find("needs level 2"), std::string::npos) << w.error.message;
    EXPECT_FALSE(stdfs::exists(tmp.file("OUT.LZH")));
  }
}

TEST(Extract, RefusesNamesThatLeaveTheFolder) {
  struct Case {
    std::string name;
    bool written;
  };
  const Case cases[] = {
      {"..\\OUT.TXT", false},
      {"A\\..\\..\\OUT.TXT", false},
      {"C:OUT.TXT", false},
      {"CON", false},
      {"aux.txt", false},
      {"LPT1.LOG", false},
      {"BEL\x07.TXT", false},
      {"\\ROOTED.TXT", true},  // taken below the folder
      {"SUB\\IN.TXT", true},
      {sj::sjis("ソフト.TXT"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qovrim::test::TempDir tmp;
    std::string archive = tmp.write("H.LZH", level0_member(c.name, "data") + std::string(1, '\0'));
    stdfs::path inner = stdfs::path(tmp.path()) / "in";
    stdfs::create_directory(inner);
    CommandResult x = extract_command(archive, inner.string(), {}, true);
    EXPECT_EQ(x.ok(), c.written) << x.error.message;
    std::size_t outside = 0, inside = 0;
    for (auto& e : stdfs::recursive_directory_iterator(tmp.path())) {
      if (!e.is_regular_file()) continue;
      if (e.path().filename() == "H.LZH") continue;
      if (e.path().string().rfind(inner.string() + "/", 0) == 0) ++inside;
      else ++outside;
    }
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(inside, c.written ? 1u : 0u);
  }
}

TEST(Extract, NeverWritesThroughASymlinkOnTheWay) {
  qovrim::test::TempDir tmp;
  stdfs::path inner = stdfs::path(tmp.path()) / "in";
  stdfs::path elsewhere = stdfs::path(tmp.path()) / "elsewhere";
  stdfs::create_directories(inner);
  stdfs::create_directories(elsewhere);
  stdfs::create_directory_symlink(elsewhere, inner / "SUB");
  std::string archive = tmp.write("L.LZH", level0_member("SUB\\X.TXT", "data") + std::string(1, '\0'));
  EXPECT_FALSE(extract_command(archive, inner.string(), {}, true).ok());
  EXPECT_TRUE(stdfs::is_empty(elsewhere));
}

}  // namespace

namespace {

TEST(Extract, AFileOfTheSameNameIsReplacedOnlyByAGoodMember) {
  for (bool good : {true, false}) {
    SCOPED_TRACE(good ? "good member" : "CRC error");
    qovrim::test::TempDir tmp;
    std::string member = level0_member("R01_0614.LOG", "archived log");
    if (!good) member[member.size() - 1] ^= 0x01;
    std::string archive = tmp.write("X.LZH", member + std::string(1, '\0'));
    std::string out = tmp.file("out");
    stdfs::create_directory(out);
    tmp.write("out/R01_0614.LOG", "the user's file");
    EXPECT_EQ(extract_command(archive, out, {"R01_0614.LOG"}, false).ok(), good);
    EXPECT_EQ(*fs::read_all(out + "/R01_0614.LOG"), good ? "archived log" : "the user's file");
    auto entries = std::distance(stdfs::directory_iterator(out), stdfs::directory_iterator());
    EXPECT_EQ(entries, 1) << "no partial file left";
  }
}

TEST(Extract, ALinkOfTheMembersNameIsReplacedNotFollowed) {
  qovrim::test::TempDir tmp;
  std::string outside = tmp.write("OUTSIDE.LOG", "outside");
  std::string archive = tmp.write("X.LZH", level0_member("R01_0614.LOG", "archived log") + std::string(1, '\0'));
  stdfs::path out = stdfs::path(tmp.path()) / "out";
  stdfs::create_directory(out);
  stdfs::create_symlink(outside, out / "R01_0614.LOG");
  ASSERT_TRUE(extract_command(archive, out.string(), {"R01_0614.LOG"}, false).ok());
  EXPECT_FALSE(stdfs::is_symlink(out / "R01_0614.LOG"));
  EXPECT_EQ(*fs::read_all((out / "R01_0614.LOG").string()), "archived log");
  EXPECT_EQ(*fs::read_all(outside), "outside");
}

TEST(Extract, ALoneLeadByteNeverHidesASeparator) {
  EXPECT_EQ(split_stored_path("X\x83/../E"), (std::vector<std::string>{"X\x83", "..", "E"}));
  EXPECT_EQ(split_stored_path("X\x83\xFF" "E"), (std::vector<std::string>{"X\x83", "E"}));
  EXPECT_EQ(split_stored_path("\x83\x5C\\E"), (std::vector<std::string>{"\x83\x5C", "E"}));
  // A link "X<lead>" to the folder itself, then a file below "X<lead>/..":
  // the lead byte took the "/" and the ".." went unseen.
  qovrim::test::TempDir tmp;
  stdfs::path inner = stdfs::path(tmp.path()) / "in";
  stdfs::create_directories(inner / "D");
  std::string archive = tmp.write("E.LZH", level0_member("X\x83|D/..", "", "-lhd-") +
                                               level0_member("X\x83/../EVIL.TXT", "evil") + std::string(1, '\0'));
  EXPECT_FALSE(extract_command(archive, inner.string(), {}, true).ok());
  EXPECT_FALSE(stdfs::exists(stdfs::path(tmp.path()) / "EVIL.TXT"));
}

TEST(Extract, NeverMakesALinkThatLeavesThroughAnotherLink) {
  qovrim::test::TempDir tmp;
  stdfs::path inner = stdfs::path(tmp.path()) / "in";
  stdfs::create_directories(inner);
  // "HERE" (a link to the folder itself) makes "HERE/.." the folder above.
  stdfs::create_directory_symlink(".", inner / "HERE");
  struct Case {
    const char* stored;
    bool made;
  };
  stdfs::create_directories(inner / "D");
  const Case cases[] = {{"UP|HERE/..", false}, {"IN|HERE/X", false}, {"DOWN|A/..", false},
                        {"BACK|D/..", true},   {"LAST|HERE", true},  {"NEW|A/B", true}, {"SELF|.", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string archive = tmp.write("S.LZH", level0_member(c.stored, "", "-lhd-") + std::string(1, '\0'));
    EXPECT_EQ(extract_command(archive, inner.string(), {}, true).ok(), c.made);
    std::string name = std::string(c.stored).substr(0, std::string(c.stored).find('|'));
    EXPECT_EQ(stdfs::is_symlink(inner / name), c.made);
  }
}

// "A -> B/.." with B not there yet, then "B -> d/..": each looks inside
// when it is made, yet A ends above the folder; chains of such pairs climb
// further. Whatever the order, every link made must resolve inside.
TEST(Extract, ChainsOfLinksInAnyOrderStayInside) {
  for (int depth = 1; depth <= 4; ++depth) {
    for (bool attack_order : {true, false}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + (attack_order ? ", outer links first" : ", inner links first"));
      qovrim::test::TempDir tmp;
      stdfs::path inner = stdfs::path(tmp.path()) / "a" / "b" / "c" / "d" / "in";
      stdfs::create_directories(inner);
      // L0 -> d/.. (the folder itself), Lk -> L(k-1)/.. (k levels above).
      std::vector<std::string> links;
      links.push_back(level0_member("L0|d/..", "", "-lhd-"));
      for (int k = 1; k <= depth; ++k)
        links.push_back(level0_member("L" + std::to_string(k) + "|L" + std::to_string(k - 1) + "/..", "", "-lhd-"));
      if (attack_order) std::reverse(links.begin(), links.end());
      std::string bytes = level0_member("d/", "", "-lhd-");
      for (const auto& l : links) bytes += l;
      // A file member after the links, below the outermost one.
      bytes += level0_member("L" + std::to_string(depth) + "/EVIL.TXT", "evil");
      std::string archive = tmp.write("C.LZH", bytes + std::string(1, '\0'));
      EXPECT_FALSE(extract_command(archive, inner.string(), {}, true).ok());
      const std::string root = stdfs::canonical(inner).string();
      for (auto& e : stdfs::directory_iterator(inner)) {
        if (!e.is_symlink()) continue;
        std::string resolved = stdfs::weakly_canonical(e.path()).string();
        EXPECT_EQ(resolved.rfind(root, 0), 0u) << e.path() << " -> " << resolved;
      }
      // Files come before links, so EVIL.TXT lands in a real folder L<n>.
      for (auto& e : stdfs::recursive_directory_iterator(tmp.path()))
        if (e.path().filename() == "EVIL.TXT") {
          EXPECT_EQ(stdfs::canonical(e.path()).string().rfind(root + "/", 0), 0u) << e.path();
        }
    }
  }
}

TEST(Writer, TimestampTravelsFromFileToMemberToFile) {
  qovrim::test::TempDir tmp;
  std::string f = tmp.write("T.LOG", "stamp");
  const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(f, when);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  std::string archive = tmp.file("T.LZH");
  ASSERT_TRUE(add_files(archive, {{f, "T.LOG"}}, {}).ok());
  ArchiveReader r;
  ASSERT_TRUE(r.open(archive));
  ASSERT_TRUE(r.members()[0].mtime.has_value());
  EXPECT_EQ(*r.members()[0].mtime, static_cast<std::int64_t>(st.st_mtime));
  std::string out = tmp.file("o");
  std::filesystem::create_directory(out);
  ASSERT_TRUE(extract_command(archive, out, {}, false).ok());
  struct stat st2 {};
  ASSERT_EQ(::stat((out + "/T.LOG").c_str(), &st2), 0);
  EXPECT_EQ(st2.st_mtime, st.st_mtime);
}

TEST(Reader, ADamagedFirstHeaderIsAnErrorNotSkipped) {
  qovrim::test::TempDir tmp;
  std::string first = level0_member("FIRST.LOG", "first");
  first[1] ^= 0x01;  // header checksum
  std::string a = tmp.write("D.LZH", first + level0_member("SECOND.LOG", "second") + std::string(1, '\0'));
  ArchiveReader r;
  EXPECT_FALSE(r.open(a));
  EXPECT_FALSE(list_command(a, false).ok());
  // Data before the first header (a self-extracting program) is passed over.
  std::string b = tmp.write("S.LZH", "MZ self-extracting code " + level0_member("ONLY.LOG", "x") + std::string(1, '\0'));
  ASSERT_TRUE(r.open(b)) << r.error();
  ASSERT_EQ(r.members().size(), 1u);
  EXPECT_EQ(r.members()[0].name, "ONLY.LOG");
}

TEST(Extract, AWindowsTimeOutsideTheFileClockLeavesTheFileItsOwn) {
  // A level-2 member whose time is a Windows FILETIME (extended header
  // 0x41) of 1, that is 1601.
  const std::string data = "old";
  std::string h(24, '\0');
  h.replace(2, 5, "-lh0-");
  h[7] = h[11] = static_cast<char>(data.size());
  h[20] = 2;
  std::uint16_t crc = crc16(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  h[21] = static_cast<char>(crc & 0xFF);
  h[22] = static_cast<char>(crc >> 8);
  h[23] = 'W';
  const std::string name = "OLD.LOG";
  auto ext = [](char type, const std::string& d) { return std::string(1, type) + d; };
  auto size16 = [](std::size_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  std::string times(24, '\0');
  times[8] = 1;
  h += size16(name.size() + 3) + ext('\x01', name) + size16(times.size() + 3) + ext('\x41', times) + size16(0);
  h.replace(0, 2, size16(h.size()));
  qovrim::test::TempDir tmp;
  std::string archive = tmp.write("W.LZH", h + data + std::string(1, '\0'));
  ArchiveReader r = open_or_fail(archive);
  ASSERT_EQ(r.members().size(), 1u);
  ASSERT_TRUE(r.members()[0].mtime.has_value());
  EXPECT_LT(*r.members()[0].mtime, -11000000000LL);
  std::string out = tmp.file("o");
  stdfs::create_directory(out);
  ASSERT_TRUE(extract_command(archive, out, {}, false).ok());
  auto age = stdfs::file_time_type::clock::now() - stdfs::last_write_time(out + "/OLD.LOG");
  EXPECT_LT(std::chrono::abs(age), std::chrono::hours(1));
}

TEST(Reader, EndMarkAloneIsAnEmptyArchive) {
  qovrim::test::TempDir tmp;
  std::string a = tmp.write("E.LZH", std::string(1, '\0'));
  CommandResult l = list_command(a, false);
  EXPECT_TRUE(l.ok()) << l.error.message;
  EXPECT_EQ(l.output, "");
  EXPECT_FALSE(list_command(tmp.write("J.LZH", "just text, no archive"), false).ok());
}

}  // namespace

namespace per_file {

// The decoded members of an archive, by name.
std::map<std::string, std::string> contents(const std::string& archive) {
  std::map<std::string, std::string> out;
  ArchiveReader r = open_or_fail(archive);
  for (std::size_t i = 0; i < r.members().size(); ++i) {
    StringSink sink;
    const Error why = r.extract(i, &sink);
    EXPECT_FALSE(why) << why.message;
    out[r.members()[i].name] = sink.data;
  }
  return out;
}

// Nothing but the archive and the files it was made from.
void expect_no_temporary(const qovrim::test::TempDir& tmp) {
  for (const auto& n : fs::list(tmp.path(), "*", fs::EntryKind::Files).names)
    EXPECT_EQ(n.find(".new-"), std::string::npos) << n;
}

}  // namespace per_file

// Each file of a per-file add stands alone: the one that cannot go in
// (name taken, missing, changed while read, changed after it was read
// with its size and time kept) is left out and named, the others go in,
// the old member stays byte for byte.
TEST(Writer, PerFileAddLeavesOutOnlyTheFailingFile) {
  struct Case {
    const char* what;
    const char* second_name;  // member name of the second file
    ErrorKind kind;
    bool remove_second = false;
    WriteProgress::Stage change_at = WriteProgress::Stage::Testing;  // Testing: no change
    bool keep_time = false;
  };
  const Case cases[] = {
      {"name taken", "OLD.LOG", ErrorKind::SameName},
      {"missing", "B.LOG", ErrorKind::NotFound, true},
      {"changed while read", "B.LOG", ErrorKind::Changed, false, WriteProgress::Stage::Adding},
      {"changed after it was read, size and time kept", "B.LOG", ErrorKind::Changed, false,
       WriteProgress::Stage::Checking, true},
  };
  for (const auto& c : cases) {
    qovrim::test::TempDir tmp;
    const std::string archive = tmp.file("P.LZH");
    ASSERT_TRUE(fs::write_atomic(archive, level0_member("OLD.LOG", "old member\r\n") + std::string(1, '\0')).kind ==
                fs::ErrorKind::None);
    const std::string old_member = *fs::read_all(archive);
    const std::string a = tmp.write("a.txt", sample_text(200000, 1));
    const std::string b = tmp.write("b.txt", sample_text(300000, 2));
    const std::string d = tmp.write("d.txt", sample_text(1000, 3));
    if (c.remove_second) {
      ASSERT_FALSE(fs::remove(b));
    }
    WriteOptions o;
    o.same_name = SameName::Refuse;
    o.per_item = true;
    o.compare_sources = true;
    bool changed = false;
    std::optional<std::uint64_t> item_start;  // bytes of the stage done when the second file began
    o.progress = [&](const WriteProgress& p) {
      if (changed || p.stage != c.change_at || p.item != 1) return true;
      if (!item_start) item_start = p.done;
      if (p.done == *item_start) return true;
      changed = true;
      if (c.keep_time) {
        struct stat st {};
        ::stat(b.c_str(), &st);
        std::string bytes = *fs::read_all(b);
        bytes[bytes.size() / 2] ^= 0x20;
        std::FILE* f = std::fopen(b.c_str(), "r+b");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, b.c_str(), times, 0);
      } else {
        std::FILE* f = std::fopen(b.c_str(), "ab");
        std::fputs("more\r\n", f);
        std::fclose(f);
      }
      return true;
    };
    WriteResult w = add_files(archive, {{a, "A.LOG"}, {b, c.second_name}, {d, "D.LOG"}}, o);
    ASSERT_TRUE(w.ok()) << c.what << ": " << w.error.message;
    ASSERT_EQ(w.items.size(), 3u) << c.what;
    EXPECT_TRUE(w.items[0].ok() && w.items[2].ok()) << c.what;
    EXPECT_FALSE(w.items[1].ok()) << c.what;
    EXPECT_EQ(w.items[1].error.kind, c.kind) << c.what << ": " << w.items[1].error.message;
    auto in = per_file::contents(archive);
    EXPECT_EQ(in["A.LOG"], sample_text(200000, 1)) << c.what;
    EXPECT_EQ(in["D.LOG"], sample_text(1000, 3)) << c.what;
    EXPECT_EQ(in["OLD.LOG"], "old member\r\n") << c.what;
    // A file that is not in is not in the archive either, also when it
    // changed only after it was compressed: a member left behind would
    // refuse its file on the next add.
    EXPECT_EQ(in.count("B.LOG"), 0u) << c.what;
    EXPECT_EQ(fs::read_all(archive)->compare(0, old_member.size() - 1, old_member, 0, old_member.size() - 1), 0)
        << c.what << ": the old member moved";
    per_file::expect_no_temporary(tmp);
  }
}

// The progress goes through the stages in order, each up to its total,
// and stopping in any stage leaves the archive as it was.
TEST(Writer, ProgressThroughEveryStageAndStopInEach) {
  using Stage = WriteProgress::Stage;
  qovrim::test::TempDir tmp;
  const std::string archive = tmp.file("S.LZH");
  const std::string old_text = sample_text(500000, 4);
  ASSERT_TRUE(add_files(archive, {{tmp.write("old.txt", old_text), "OLD.LOG"}}, {}).ok());
  const std::string before = *fs::read_all(archive);
  const std::string a = tmp.write("a.txt", sample_text(400000, 5));
  const std::string b = tmp.write("b.txt", sample_text(300000, 6));

  std::vector<WriteProgress> seen;
  WriteOptions o;
  o.per_item = true;
  o.compare_sources = true;
  o.progress = [&](const WriteProgress& p) {
    seen.push_back(p);
    return true;
  };
  ASSERT_TRUE(fs::copy_file(archive, tmp.file("COPY.LZH")).kind == fs::ErrorKind::None);
  ASSERT_TRUE(add_files(tmp.file("COPY.LZH"), {{a, "A.LOG"}, {b, "B.LOG"}}, o).ok());
  ASSERT_FALSE(seen.empty());
  const std::uint64_t totals[] = {old_text.size(), 700000, 700000};
  Stage stage = Stage::Testing;
  std::uint64_t done = 0;
  std::size_t item = 0;
  for (const auto& p : seen) {
    ASSERT_GE(static_cast<int>(p.stage), static_cast<int>(stage));
    if (p.stage != stage) {
      EXPECT_EQ(done, totals[static_cast<int>(stage)]) << "stage " << static_cast<int>(stage) << " ended short";
      stage = p.stage;
      done = 0;
      item = 0;
    }
    EXPECT_GE(p.done, done);
    EXPECT_GE(p.item, item);
    EXPECT_EQ(p.total, totals[static_cast<int>(p.stage)]);
    EXPECT_LE(p.done - done, 1u << 16);  // heard of at least every 64 KiB
    done = p.done;
    item = p.item;
  }
  EXPECT_EQ(stage, Stage::Checking);
  EXPECT_EQ(done, totals[2]);

  for (Stage stop_in : {Stage::Testing, Stage::Adding, Stage::Checking}) {
    o.progress = [&](const WriteProgress& p) { return !(p.stage == stop_in && p.done > 0); };
    WriteResult w = add_files(archive, {{a, "A.LOG"}, {b, "B.LOG"}}, o);
    EXPECT_FALSE(w.ok()) << static_cast<int>(stop_in);
    EXPECT_EQ(w.error.kind, ErrorKind::Cancelled) << w.error.message;
    for (const auto& it : w.items) EXPECT_FALSE(it.ok());
    EXPECT_EQ(*fs::read_all(archive), before) << static_cast<int>(stop_in);
    per_file::expect_no_temporary(tmp);
  }
}

// Two adds to one archive at once (two users' runs, each under its own
// archiver lock, into a shared save folder; or two threads): the second
// one renamed over the first must never drop a member the first reported
// as in. Whatever an add reports as in is in the archive at the end, and
// one that cannot wait for the other fails as busy, naming the archive.
TEST(Writer, AnAddNeverRenamesOverAnotherAddsArchive) {
  enum class Other {
    Inside,  // the other add runs inside this one's read-back (it can never get the archive)
    Beside,  // the other add runs on a thread of its own and waits for this one
  };
  struct Case {
    const char* what;
    bool archive_exists;
    Other other;
    bool other_gets_in;
  };
  const Case cases[] = {
      {"an archive one add holds: the other fails as busy", true, Other::Inside, false},
      {"an archive renamed over while the other waits: it adds to the new one", true, Other::Beside, true},
      {"no archive yet, both create it: the later one adds to the first one's", false, Other::Inside, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qovrim::test::TempDir tmp;
    const std::string archive = tmp.file("S.LZH");
    if (c.archive_exists) {
      ASSERT_TRUE(add_files(archive, {{tmp.write("old.txt", "old\r\n"), "OLD.LOG"}}, {}).ok());
    }
    const std::string a = tmp.write("a.txt", sample_text(200000, 1));
    const std::string b = tmp.write("b.txt", sample_text(1000, 2));
    WriteResult second;
    std::thread beside;
    std::atomic<bool> waiting{false};
    bool ran = false;
    WriteOptions other;
    other.archive_wait_ms = c.other == Other::Inside ? 200 : 20000;
    // Asked with nothing to do and nothing done: it waits for the archive.
    other.progress = [&](const WriteProgress& p) {
      if (p.stage == WriteProgress::Stage::Testing && p.total == 0 && p.done == 0) waiting = true;
      return true;
    };
    WriteOptions o;
    o.progress = [&](const WriteProgress& p) {
      if (ran || p.stage != WriteProgress::Stage::Checking) return true;
      ran = true;
      if (c.other == Other::Inside) {
        second = add_files(archive, {{b, "B.LOG"}}, other);
        return true;
      }
      beside = std::thread([&] { second = add_files(archive, {{b, "B.LOG"}}, other); });
      for (int i = 0; i < 500 && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(waiting) << "the other add did not wait for this one";
      return true;
    };
    WriteResult first = add_files(archive, {{a, "A.LOG"}}, o);
    if (beside.joinable()) beside.join();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(first.ok()) << first.error.message;
    EXPECT_EQ(second.ok(), c.other_gets_in) << second.error.message;
    if (!second.ok()) {
      EXPECT_EQ(second.error.kind, ErrorKind::Busy);
      EXPECT_NE(second.error.message.find(archive), std::string::npos) << second.error.message;
    }
    auto in = per_file::contents(archive);
    EXPECT_EQ(in.count("A.LOG"), first.ok() ? 1u : 0u);
    EXPECT_EQ(in.count("B.LOG"), second.ok() ? 1u : 0u) << "a member an add reported as in was dropped";
    EXPECT_EQ(in.count("OLD.LOG"), c.archive_exists ? 1u : 0u);
    per_file::expect_no_temporary(tmp);
  }
}

// An archive another program holds (its lock on the archive file itself):
// the add waits, then fails as busy naming the archive, or stops when the
// caller says so while it waits; the archive stays as it was either way.
TEST(Writer, AnArchiveHeldByAnotherWriterIsWaitedForThenBusy) {
  struct Case {
    const char* what;
    bool go_on;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"waited for, then busy", true, ErrorKind::Busy},
      {"stopped while waiting", false, ErrorKind::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qovrim::test::TempDir tmp;
    const std::string archive = tmp.file("S.LZH");
    ASSERT_TRUE(add_files(archive, {{tmp.write("old.txt", "old\r\n"), "OLD.LOG"}}, {}).ok());
    const std::string before = *fs::read_all(archive);
    const int held = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    WriteOptions o;
    o.archive_wait_ms = 200;
    o.progress = [&](const WriteProgress&) { return c.go_on; };
    WriteResult w = add_files(archive, {{tmp.write("b.txt", "b\r\n"), "B.LOG"}}, o);
    ::close(held);
    EXPECT_EQ(w.error.kind, c.kind) << w.error.message;
    if (c.kind == ErrorKind::Busy) {
      EXPECT_NE(w.error.message.find(archive), std::string::npos) << w.error.message;
    }
    EXPECT_EQ(*fs::read_all(archive), before);
    per_file::expect_no_temporary(tmp);
  }
}

// The cleaner of unfinished new archives (what a killed writer left) runs
// before every add of the organizing runs, under the archiver lock of its
// own user or program; a writer of the same archive under another lock
// (another user's run into a shared save folder) may be writing its new
// archive just then. The cleaner removes the dead writer's file and never
// the one a running writer holds, in every stage of the add, also the
// second new archive of an add that leaves a changed member out.
TEST(Writer, AnUnfinishedArchiveGoesOnlyWhenItsWriterHasEnded) {
  struct Case {
    const char* what;
    bool archive_exists;
    bool member_changes;  // the second member's bytes differ when read back
  };
  const Case cases[] = {
      {"a writer adding to an archive", true, false},
      {"a writer creating the archive", false, false},
      {"a writer leaving a changed member out", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qovrim::test::TempDir tmp;
    const std::string archive = tmp.file("S.LZH");
    if (c.archive_exists) {
      ASSERT_TRUE(add_files(archive, {{tmp.write("old.txt", "old\r\n"), "OLD.LOG"}}, {}).ok());
    }
    tmp.write(".S.LZH.new-0123456789ab", "left by a killed writer");
    const std::string a_text = sample_text(300000, 1);
    int made = 0;
    AddItem changing;
    changing.name = "B.LOG";
    changing.bytes = [&](std::string&) -> std::optional<std::string> {
      return std::string(++made > 1 && c.member_changes ? "read back other" : "first bytes");
    };
    int removed = 0;
    WriteOptions o;
    o.per_item = true;
    o.compare_sources = true;
    o.progress = [&](const WriteProgress&) {
      removed += remove_unfinished_archives(archive);
      return true;
    };
    WriteResult w = add_files(archive, {{tmp.write("a.txt", a_text), "A.LOG"}, changing}, o);
    ASSERT_TRUE(w.ok()) << w.error.message;
    EXPECT_EQ(removed, 1) << "the running writer's new archive was removed";
    auto in = per_file::contents(archive);
    EXPECT_EQ(in["A.LOG"], a_text);
    EXPECT_EQ(in.count("B.LOG"), c.member_changes ? 0u : 1u);
    EXPECT_EQ(in.count("OLD.LOG"), c.archive_exists ? 1u : 0u);
    per_file::expect_no_temporary(tmp);
  }
}


namespace appearing {

// Another writer's new archive, put in place (and locked by it) just after
// the add found no archive to lock.
std::string g_bytes;
int g_held = -1;

void put_in_place_and_hold(const std::filesystem::path& archive) {
  if (g_held >= 0) return;
  std::FILE* f = std::fopen(archive.c_str(), "wb");
  std::fwrite(g_bytes.data(), 1, g_bytes.size(), f);
  std::fclose(f);
  g_held = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  ::flock(g_held, LOCK_EX);
}

}  // namespace appearing

// An add that found no archive, where another writer puts one in place a
// moment later, locks that archive as any other: it waits for that writer,
// and never renames its own new archive over the other one unlocked.
TEST(Writer, AnArchiveThatAppearsAsTheAddLooksIsLockedToo) {
  qovrim::test::TempDir tmp;
  const std::string archive = tmp.file("N.LZH");
  appearing::g_bytes = level0_member("OTHER.LOG", "the other writer's member\r\n") + std::string(1, '\0');
  WriteOptions o;
  o.archive_wait_ms = 200;
  o.before_lock_look = appearing::put_in_place_and_hold;
  WriteResult w = add_files(archive, {{tmp.write("b.txt", "b\r\n"), "B.LOG"}}, o);
  ASSERT_GE(appearing::g_held, 0);
  EXPECT_EQ(w.error.kind, ErrorKind::Busy) << (w.ok() ? "added without the other writer's lock" : w.error.message);
  EXPECT_EQ(*fs::read_all(archive), appearing::g_bytes);
  ::close(appearing::g_held);
  appearing::g_held = -1;
  // Once the other writer is done, the add goes on top of its archive.
  ASSERT_TRUE(add_files(archive, {{tmp.file("b.txt"), "B.LOG"}}, o).ok());
  auto in = per_file::contents(archive);
  EXPECT_EQ(in.count("OTHER.LOG"), 1u);
  EXPECT_EQ(in.count("B.LOG"), 1u);
  per_file::expect_no_temporary(tmp);
}
