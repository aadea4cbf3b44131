// The shared LZH corpus: every in-scope member decodes to its recorded
// SHA-256, names are split and kept as stored, hostile archives stay inside
// the target folder and the corrupt one is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "lzh/archive/archive.h"
#include "lzh/archive/extract.h"
#include "lzh/format/header.h"
#include "lzh/archive/listing.h"
#include "lzh/api/operations.h"
#include "lzh/encode/lh_encoder.h"
#include "lzh/support/enc_reference_decoder.h"
#include "lzh/support/lzh_testing.h"
#include "support/testing.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qovrim::lzh;
using namespace qovrim::lzh::test;

constexpr const char* kHuge = "archives/morphos_lha_2717/h2_huge.lzh";

bool extracts(const ManifestRow& r) {
  return r.in_scope && r.type == "file" && (r.clazz == "normal" || r.clazz == "quirk" || r.clazz == "sjis-name");
}

// Beyond the common set: level-3 headers, LArc's -lzs-, -lz4- and -lz5-,
// PMarc's stored -pm0- (LHARK's look-alike -lh7- is a different method).
bool extracts_too(const ManifestRow& r) {
  const bool method = r.method == "-lzs-" || r.method == "-lz4-" || r.method == "-lz5-" || r.method == "-pm0-" ||
                      r.method == "-lh0-" || r.method == "-lh5-";
  return !r.in_scope && r.type == "file" && method && r.archive.find("lhark") == std::string::npos &&
         (r.clazz == "normal" || r.clazz == "quirk");
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "/") + p;
  return s;
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = corpus_dir();
    rows_ = read_manifest(dir_);
    if (rows_.empty()) GTEST_SKIP() << "no corpus at " << dir_;
  }
  const ArchiveReader& reader(const std::string& archive) {
    auto& slot = readers_[archive];
    if (!slot) {
      slot = std::make_unique<ArchiveReader>();
      slot->open(stdfs::path(dir_) / archive);
    }
    return *slot;
  }
  std::string dir_;
  std::vector<ManifestRow> rows_;
  std::map<std::string, std::unique_ptr<ArchiveReader>> readers_;
};

TEST_F(Corpus, EveryInScopeMemberDecodesToItsHash) {
  int checked = 0;
  for (const auto& r : rows_) {
    if (!(extracts(r) || extracts_too(r)) || r.archive == kHuge) continue;
    SCOPED_TRACE(r.archive + " #" + std::to_string(r.idx) + " " + r.member_path);
    const ArchiveReader& ar = reader(r.archive);
    ASSERT_LT(static_cast<std::size_t>(r.idx), ar.members().size()) << ar.error();
    const Member& m = ar.members()[static_cast<std::size_t>(r.idx)];
    EXPECT_EQ(m.method, r.method);
    EXPECT_EQ(m.level, r.level);
    EXPECT_EQ(m.original, r.size);
    // The stored path, split where the header separates folders, letter
    // case kept; a 0x5C trail byte stays inside its character.
    const std::string ours = joined(m.folders) + (m.folders.empty() ? "" : "/") + m.name;
    if (ours != joined(split_stored_path(r.stored_path))) {
      // Folder headers that lack their closing separator read as the
      // other extractors read them.
      EXPECT_EQ(ours, r.member_path);
    }
    // A NUL ends the name (a comment may follow it).
    const std::string stored = r.stored_path.substr(0, r.stored_path.find('\0'));
    EXPECT_EQ(stored.substr(stored.size() - std::min(stored.size(), m.name.size())), m.name);
    ShaSink sink;
    const Error why = ar.extract(static_cast<std::size_t>(r.idx), &sink);
    ASSERT_FALSE(why) << why.message;
    // The bytes the member's CRC covers (MacLHA members keep their MacBinary
    // header, which some extractors strip).
    EXPECT_EQ(sink.sha.hex(), r.raw_sha256);
    ++checked;
  }
  EXPECT_GT(checked, 200);
}

// The corpus' members, each once, as one input of many stretches: the
// compressor writes the same bytes for it on every thread count.
TEST_F(Corpus, MembersRecompressToTheSameBytesOnEveryThreadCount) {
  std::string all;
  std::set<std::string> seen;
  for (const auto& r : rows_) {
    if (!extracts(r) || r.archive == kHuge || !seen.insert(r.raw_sha256).second) continue;
    StringSink sink;
    const Error why = reader(r.archive).extract(static_cast<std::size_t>(r.idx), &sink);
    ASSERT_FALSE(why) << r.archive << ": " << why.message;
    all += sink.data;
  }
  ASSERT_GT(all.size(), 2 * kStretchBytes);
  for (int bits : {13, 15, 16}) {
    SCOPED_TRACE(bits);
    std::string one;
    for (int threads : {1, 2, 4, 8}) {
      StringSource src(all);
      StringSink packed;
      ASSERT_TRUE(encode_lh(bits, src, packed, 0, threads).ok());
      if (threads == 1) {
        one = packed.data;
        std::string why;
        const auto back = test::enc_reference_decode(bits, one, all.size(), &why);
        ASSERT_TRUE(back.has_value()) << why;
        EXPECT_TRUE(*back == all) << "decoded data differ";
      } else {
        EXPECT_TRUE(packed.data == one) << threads << " threads";
      }
    }
  }
}

TEST_F(Corpus, ShiftJisNamesAreNotSplitAtTrailBackslash) {
  for (const auto& r : rows_) {
    if (r.clazz != "sjis-name") continue;
    SCOPED_TRACE(r.archive + " #" + std::to_string(r.idx));
    const Member& m = reader(r.archive).members().at(static_cast<std::size_t>(r.idx));
    EXPECT_EQ(m.path(), r.member_path);
  }
  // Written to disk with folders: 表/A.TXT and ソフト.TXT, exactly.
  qovrim::test::TempDir tmp;
  CommandResult x = extract_command(dir_ + "/extra/sjis_unix_h2.lzh", tmp.path(), {}, true);
  ASSERT_TRUE(x.ok()) << x.error.message;
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::path(tmp.path()) / "ソフト.TXT"));
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::path(tmp.path()) / "表" / "A.TXT"));
}

TEST_F(Corpus, WholeArchivesExtractToDisk) {
  // Every archive of in-scope members only, extracted with folders; each
  // file lands at its path with its hash.
  std::map<std::string, std::vector<const ManifestRow*>> by_archive;
  std::map<std::string, bool> clean;
  for (const auto& r : rows_) {
    by_archive[r.archive].push_back(&r);
    bool ok = r.in_scope && (r.clazz == "normal" || r.clazz == "sjis-name");
    clean.emplace(r.archive, true);
    clean[r.archive] = clean[r.archive] && ok && r.type != "symlink";
  }
  int archives = 0;
  for (const auto& [archive, rows] : by_archive) {
    if (!clean[archive] || archive == kHuge) continue;
    SCOPED_TRACE(archive);
    qovrim::test::TempDir tmp;
    CommandResult x = extract_command(dir_ + "/" + archive, tmp.path(), {}, true);
    const ArchiveReader& ar = reader(archive);
    EXPECT_TRUE(x.ok()) << x.error.message;
    for (const ManifestRow* r : rows) {
      if (r->type != "file") continue;
      const Member& m = ar.members()[static_cast<std::size_t>(r->idx)];
      if (m.name.empty()) continue;
      stdfs::path p = tmp.path();
      for (const auto& f : m.folders) p /= native_component(f);
      p /= native_component(m.name);
      // On disk a MacBinary member gives its data fork.
      EXPECT_EQ(sha256_hex(qovrim::test::slurp(p.string())), r->sha256) << p;
    }
    ++archives;
  }
  EXPECT_GT(archives, 50);
}

TEST_F(Corpus, FolderEntriesOfOddArchiversBecomeFolders) {
  // Nameless empty members with a folder header, and nameless folder
  // entries, give folders (or nothing), never empty files.
  qovrim::test::TempDir tmp;
  CommandResult x = extract_command(dir_ + "/archives/lha_amiga_122/lh0_dirs_bug.lzh", tmp.path(), {}, true);
  ASSERT_TRUE(x.ok()) << x.error.message;
  EXPECT_TRUE(stdfs::is_directory(stdfs::path(tmp.path()) / "MainDir" / "02_EmptyDir"));
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::path(tmp.path()) / "MainDir" / "01_Dir" / "File01.txt"));
  qovrim::test::TempDir tmp2;
  EXPECT_TRUE(extract_command(dir_ + "/archives/lha_unix114i/h0_subdir.lzh", tmp2.path(), {}, true).ok());
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::path(tmp2.path()) / "hello.txt"));
}

// Everything below `root`, as paths relative to it.
std::vector<std::string> tree(const stdfs::path& root) {
  std::vector<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it)
    out.push_back(stdfs::relative(it->path(), root).string());
  return out;
}

TEST_F(Corpus, HostileArchivesStayInsideTheFolder) {
  for (const char* name : {"abspath.lzh", "dotdot.lzh", "symlink1.lzh", "symlink2.lzh", "symlink3.lzh", "badterm.lzh"}) {
    SCOPED_TRACE(name);
    qovrim::test::TempDir tmp;
    stdfs::path inner = stdfs::path(tmp.path()) / "a" / "b";
    stdfs::create_directories(inner);
    for (bool keep : {true, false}) {
      // Whether it fails or not, what counts is where its files went.
      ignore_error(extract_command(dir_ + "/archives/regression/" + name, inner.string(), {}, keep).error);
      for (const auto& rel : tree(tmp.path())) {
        EXPECT_TRUE(rel == "a" || rel.rfind("a/b", 0) == 0) << rel;
        stdfs::path p = stdfs::path(tmp.path()) / rel;
        if (stdfs::is_symlink(p)) {
          auto target = stdfs::weakly_canonical(p);
          auto root = stdfs::canonical(inner);
          EXPECT_EQ(target.string().rfind(root.string(), 0), 0u) << rel << " -> " << target;
        }
        if (stdfs::is_regular_file(stdfs::symlink_status(p))) {
          EXPECT_EQ(rel.find('\x1b'), std::string::npos) << "control characters written into a file name";
        }
      }
    }
  }
}

TEST_F(Corpus, ControlCharactersAreEscapedInListings) {
  CommandResult l = list_command(dir_ + "/archives/regression/badterm.lzh", true);
  ASSERT_TRUE(l.ok()) << l.error.message;
  EXPECT_EQ(l.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(l.output.find('\x07'), std::string::npos);
  EXPECT_NE(l.output.find("^[]2;malicious^G^J"), std::string::npos) << l.output;
}

// Amiga archivers keep a file comment after a NUL in the name field.
TEST_F(Corpus, ACommentAfterANulIsNoPartOfTheName) {
  for (const char* archive : {"archives/morphos_lha_2717/h0_metadata.lzh", "archives/morphos_lha_2717/h1_metadata.lzh"}) {
    SCOPED_TRACE(archive);
    const ArchiveReader& r = reader(archive);
    ASSERT_EQ(r.members().size(), 1u) << r.error();
    EXPECT_EQ(r.members()[0].name, "metadata.txt");
    qovrim::test::TempDir tmp;
    CommandResult x = extract_command(dir_ + "/" + archive, tmp.path(), {}, true);
    EXPECT_TRUE(x.ok()) << x.error.message;
    EXPECT_EQ(sha256_hex(qovrim::test::slurp(tmp.path() + "/metadata.txt")),
              "23b17d47b897a5d8add97146af48bb67e988960960efe93a145616b8597882a9");
    CommandResult v = list_command(dir_ + "/" + archive, true);
    EXPECT_NE(v.output.find("comment: This is a comment on the file."), std::string::npos) << v.output;
  }
}

TEST_F(Corpus, TruncatedMemberIsRefused) {
  ArchiveReader ar;
  bool opened = ar.open(stdfs::path(dir_) / "archives/regression/truncated.lzh");
  if (opened) {
    const Error why = ar.extract(0, nullptr);
    EXPECT_TRUE(why);
  }
  qovrim::test::TempDir tmp;
  EXPECT_FALSE(test_command(dir_ + "/archives/regression/truncated.lzh").ok());
  EXPECT_FALSE(extract_command(dir_ + "/archives/regression/truncated.lzh", tmp.path(), {}, true).ok());
  EXPECT_TRUE(tree(tmp.path()).empty()) << "nothing is left behind by a failed member";
}

TEST_F(Corpus, UnsupportedMethodsAreListedButRefused) {
  const ArchiveReader& ar = reader("archives/unlha32/lh2.lzh");
  ASSERT_EQ(ar.members().size(), 1u) << ar.error();
  EXPECT_EQ(ar.members()[0].method, "-lh2-");
  const Error why = ar.extract(0, nullptr);
  EXPECT_TRUE(why);
  EXPECT_NE(why.message.find("unsupported"), std::string::npos);
  CommandResult v = list_command(dir_ + "/archives/unlha32/lh2.lzh", true);
  EXPECT_NE(v.output.find("not supported"), std::string::npos);
}

// Zeros only; stops the decoder once `limit` bytes have been seen.
class ZeroCheckSink : public ByteSink {
 public:
  explicit ZeroCheckSink(std::uint64_t limit) : limit_(limit) {}
  bool write(const std::uint8_t* src, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) all_zero = all_zero && src[i] == 0;
    count += n;
    return count < limit_;
  }
  std::uint64_t count = 0;
  bool all_zero = true;

 private:
  std::uint64_t limit_;
};

TEST_F(Corpus, HugeMemberIsListedWithItsTrueSizeAndStreams) {
  const ArchiveReader& ar = reader(kHuge);
  ASSERT_EQ(ar.members().size(), 1u) << ar.error();
  const Member& m = ar.members()[0];
  EXPECT_EQ(m.original, 4718592000ull);
  CommandResult l = list_command(dir_ + "/" + kHuge, false);
  EXPECT_NE(l.output.find("4718592000"), std::string::npos) << l.output;
  // The whole member takes about 20 s to decode; the suite streams its
  // first 256 MB (QOVRIM_LZH_FULL_HUGE=1 decodes all of it and checks the
  // CRC).
  const bool full = std::getenv("QOVRIM_LZH_FULL_HUGE") != nullptr;
  if (full) {
    ShaSink sink;
    const Error why = ar.extract(0, &sink);
    ASSERT_FALSE(why) << why.message;
    EXPECT_EQ(sink.count, m.original);
  } else {
    ZeroCheckSink sink(256u << 20);
    const Error why = ar.extract(0, &sink);
    EXPECT_TRUE(why);
    EXPECT_GE(sink.count, 256u << 20);
    EXPECT_TRUE(sink.all_zero);
  }
}

}  // namespace
