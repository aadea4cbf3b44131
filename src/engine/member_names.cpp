/*
 * Picks the name under which a log enters an archive by trying candidates in order. A board log
 * brings its dated name and the sequence variants, another log just one candidate. Each is
 * compared, ignoring case, with the claimed names and then with the archive's members outside
 * folders.
 */
#include "engine/member_names.h"

#include <algorithm>

#include "engine/archive_check.h"
#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "text/cp932.h"

namespace qovrim::engine {

std::vector<std::string> board_member_names(const std::string& dated) {
  std::vector<std::string> out{dated};
  // The date part is the last 8 bytes (MMDD.LOG); the character before it
  // gives way to the sequence character.
  if (dated.size() < 9) return out;
  const std::string date_part = dated.substr(dated.size() - 8);
  const std::string key = dated.substr(0, dated.size() - 8);
  const std::size_t chars = sj::length(key);
  if (chars == 0) return out;
  // Cutting by characters keeps a double-byte one whole; HPT_0615.LOG has key HPT_ and stem HPT.
  const std::string stem = sj::left(key, chars - 1);
  static const char* sequence = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const char* c = sequence; *c; ++c) {
    std::string n = stem + *c + date_part;
    if (!sj::equals_nocase(n, dated)) out.push_back(std::move(n));
  }
  return out;
}

std::optional<MemberChoice> choose_member_name(const std::string& archive, const std::string& dated,
                                               const std::string& log, bool board,
                                               const std::vector<std::string>& claimed) {
  const std::vector<std::string> names = board ? board_member_names(dated) : std::vector<std::string>{dated};
  // The archive's names, read once (members before a broken header count).
  std::vector<std::string> held;
  // Without an archive file held stays empty, so the first unclaimed name is returned as new.
  if (auto native = fs::to_native(archive); native && fs::is_file(archive)) {
    lzh::ArchiveReader reader;
    reader.open(*native);
    for (const auto& m : reader.members())
      if (m.folders.empty() && !m.is_folder) held.push_back(m.name);
  }
  auto among = [](const std::vector<std::string>& v, const std::string& n) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& c) { return sj::equals_nocase(c, n); });
  };
  for (const auto& n : names) {
    // Claims are tested first, so a claimed name is passed over even when the archive holds this
    // log's bytes under it.
    if (among(claimed, n)) continue;
    if (!among(held, n)) return MemberChoice{n, false};
    // An empty text means the member matches the log; otherwise the next candidate is tried.
    if (verify_member(archive, n, log).empty()) return MemberChoice{n, true};
  }
  return std::nullopt;
}

std::string with_member_name(const std::string& history_line, const std::string& member) {
  return history_line + "\t" + member;
}

}  // namespace qovrim::engine
