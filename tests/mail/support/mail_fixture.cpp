/*
 * Builds mail stores in memory, puts them on disk and reads archives back, so tests can compare
 * what went in with what came out. Texts are joined by CR LF into one string while each index
 * record notes where its text starts and how long it is. The index bytes come either from the
 * program's own encoders or from a layout written here by hand, which does not depend on them.
 */
#include "mail/support/mail_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "mail/mail_store.h"
#include "text/cp932.h"

namespace qovrim::test {

namespace {

std::string pad16(const std::string& handle) {
  // Padding is measured on the converted CP932 string. A handle of 16 or more is not cut, so the
  // columns after it would shift.
  std::string h = sj::sjis(handle);
  while (sj::length(h) < 16) h += ' ';
  return h;
}
}  // namespace

std::string received_text(const std::string& handle, const std::string& id, const std::string& date,
                          const std::string& title, const std::string& body) {
  // Skips the year and its slash: "96/06/15" gives "06/15". The ten blanks below suit an
  // 8-character ID: 8 + 10 + 2 year digits = 20.
  std::string mmdd = date.substr(3, 5);
  return pad16(handle) + " " + mmdd + sj::sjis("(土) ") + sj::sjis(title) + "\r\n" + id +
         std::string(10, ' ') + date + " 21:05\r\n" + sj::sjis(body);
}

std::string sent_text(const std::string& handle, const std::string& mmdd, const std::string& title,
                      const std::string& body) {
  return pad16(handle) + " " + mmdd + sj::sjis("(月) ") + sj::sjis(title) + "\r\n" + sj::sjis(body);
}

StoreBytes store_bytes(const std::vector<StoreMail>& mails) {
  StoreBytes s;
  mail::MIXHEADER h;
  h.COUNT = static_cast<std::int32_t>(mails.size());
  s.mix = mail::encode_header(h);
  for (const auto& m : mails) {
    if (!m.follows && !s.txt.empty()) s.txt += "\r\n";
    mail::MIXRECORD r;
    r.KIND = m.kind;
    // A following text gets 0 here, but its real start still goes into offsets. TEXTLEN leaves out
    // the separator: texts of 100 and 50 bytes start at 0 and 102.
    r.TEXTPOS = m.follows ? 0 : static_cast<std::int32_t>(s.txt.size());
    r.TEXTLEN = static_cast<std::int32_t>(m.text.size());
    s.offsets.push_back(static_cast<std::int64_t>(s.txt.size()));
    s.txt += m.text;
    s.mix += mail::encode_record(r);
  }
  return s;
}

namespace {
void le16(std::string& s, std::int16_t v) {
  // Unsigned before shifting, so -1 comes out as FF FF.
  auto u = static_cast<std::uint16_t>(v);
  s += static_cast<char>(u & 0xFF);
  s += static_cast<char>(u >> 8);
}
void le32(std::string& s, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) s += static_cast<char>((u >> shift) & 0xFF);
}
}  // namespace

std::string mix_layout(std::int32_t count, const std::vector<RawRecord>& records) {
  std::string s;
  // These fields take 2 + 4 + 2 + 2 bytes, which puts COUNT at offset 10.
  le16(s, 0x0102);
  le32(s, 0x7FFF0001);
  le16(s, -1);
  le16(s, 0x0300);
  le32(s, count);
  for (const auto& r : records) {
    le32(s, 0x01010101);  // LEVEL: not used in the file
    le16(s, 0x2020);
    le16(s, r.kind);
    le32(s, r.textpos);
    le32(s, r.textlen);
    s += "96/06/15";  // 8 bytes of text the program does not read
  }
  return s;
}

StoreBytes raw_store(const std::vector<StoreMail>& mails, std::optional<std::int32_t> count) {
  StoreBytes s;
  std::vector<RawRecord> records;
  for (const auto& m : mails) {
    if (!m.follows && !s.txt.empty()) s.txt += "\r\n";
    s.offsets.push_back(static_cast<std::int64_t>(s.txt.size()));
    records.push_back({m.kind, m.follows ? 0 : static_cast<std::int32_t>(s.txt.size()),
                       static_cast<std::int32_t>(m.text.size())});
    s.txt += m.text;
  }
  // A given count is written even when it differs from the number of records.
  s.mix = mix_layout(count.value_or(static_cast<std::int32_t>(mails.size())), records);
  return s;
}

std::string write_store(const TempDir& logdir, const std::string& id, const std::vector<StoreMail>& mails) {
  StoreBytes s = store_bytes(mails);
  logdir.write("MAIL/" + id + ".TXT", s.txt);
  return logdir.write("MAIL/" + id + ".MIX", s.mix);
}

std::vector<ArchivedMember> archive_contents(const std::string& archive) {
  std::vector<ArchivedMember> out;
  auto native = fs::to_native(archive);
  lzh::ArchiveReader reader;
  if (!native || !reader.open(*native)) return out;
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    lzh::StringSink sink;
    // One member that fails to decode empties the whole result, so a partial list is not returned.
    if (reader.extract(i, &sink)) return {};
    out.push_back({reader.members()[i].name, sink.data});
  }
  return out;
}

std::vector<std::string> member_names(const std::string& archive) {
  std::vector<std::string> names;
  for (const auto& m : archive_contents(archive)) names.push_back(m.name);
  return names;
}

}  // namespace qovrim::test
