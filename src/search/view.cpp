/*
 * Prepares a search hit for the viewer: take_out() provides a file to read, and hit_text() finds
 * the matching words as the message spells them. A live log is used in place, while a mail or an
 * archive member is written to a new private folder that the caller removes after viewing.
 * hit_text() splits the query with query_terms(), compares in folded form and maps the match back
 * to the original bytes.
 */
#include "search/view.h"

#include "lzh/archive/archive.h"
#include "lzh/archive/extract.h"
#include "mail/mail_store.h"
#include "search/fold.h"
#include "shell/view_folders.h"
#include "text/cp932.h"

namespace qovrim::search {

std::vector<std::string> query_terms(const std::string& words) {
  std::vector<std::string> terms;
  // The full-width blank takes three bytes in UTF-8, hence the step of 3 below.
  auto blank = [&](std::size_t i) {
    return words[i] == ' ' || words[i] == '\t' || words.compare(i, 3, "\xE3\x80\x80") == 0;
  };
  std::size_t i = 0;
  while (i < words.size()) {
    if (blank(i)) {
      i += words[i] == ' ' || words[i] == '\t' ? 1 : 3;
      continue;
    }
    // A quote counts only at the start of a term, and an unclosed one runs to the end: `abc "d e`
    // gives `abc` and `d e`.
    if (words[i] == '"') {
      std::size_t end = words.find('"', i + 1);
      if (end == std::string::npos) end = words.size();
      terms.push_back(words.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      std::size_t end = i;
      while (end < words.size() && !blank(end)) ++end;
      terms.push_back(words.substr(i, end - i));
      i = end;
    }
  }
  return terms;
}

fs::Result<TakenOut> take_out(const Hit& hit, const std::string& workdir) {
  using R = fs::Result<TakenOut>;
  if (hit.kind == SourceKind::Log) return R::success({hit.path, {}});
  fs::Result<std::string> folder = fs::make_private_folder(workdir, std::string(VIEW_FOLDER_PREFIX));
  if (!folder) return R::failure(folder.error);
  // Once the folder exists, failures go through here so that it is not left behind.
  auto fail = [&](std::string why) {
    ignore_error(fs::remove_tree(*folder));  // the failure is returned
    return R::failure({fs::ErrorKind::Other, std::move(why)});
  };
  if (hit.kind == SourceKind::MailStore) {
    // The mail's text lies beside hit.path, with the last four characters replaced. The upper-case
    // extension is the default; ".txt" is taken only if it alone exists.
    std::string text_path = hit.path.substr(0, hit.path.size() >= 4 ? hit.path.size() - 4 : 0);
    text_path += fs::is_file(text_path + ".txt") && !fs::is_file(text_path + ".TXT") ? ".txt" : ".TXT";
    mail::TextRead t = mail::read_mail_text(text_path, hit.offset, hit.length);
    if (!t.ok()) return fail(t.error.message);
    std::string file = fs::join(*folder, "MAIL.TXT");
    if (auto e = fs::write_atomic(file, t.text)) return fail(e.message);
    return R::success({file, *folder});
  }
  auto native = fs::to_native(hit.path);
  auto native_folder = fs::to_native(*folder);
  if (!native || !native_folder) return fail("file name cannot be represented on this system");
  lzh::ArchiveReader archive;
  archive.open(*native);
  for (std::size_t i = 0; i < archive.members().size(); ++i) {
    const lzh::Member& m = archive.members()[i];
    if (m.path() != hit.member || m.is_folder || m.is_symlink) continue;
    if (const auto done = lzh::extract_member(archive, i, *native_folder, {}); !done) return fail(done.error.message);
    return R::success({fs::join(*folder, m.name), *folder});
  }
  return fail(archive.error().empty() ? "member not found: " + to_unicode(hit.member) : archive.error());
}

std::string hit_text(std::string_view message_cp932, const std::string& words) {
  std::string utf8 = to_unicode(message_cp932);
  std::vector<FoldedChar> chars = fold_text(utf8);
  // The folded text with separators as one blank, and where each of its
  // characters came from.
  std::u32string text;
  std::vector<std::size_t> from;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    bool sep = chars[k].cls == CharClass::Separator;
    // A run of separators becomes one blank. `from` grows with `text`, so text[n] came from
    // chars[from[n]].
    if (sep && !text.empty() && text.back() == U' ') continue;
    text += sep ? U' ' : chars[k].c;
    from.push_back(k);
  }
  std::size_t best = std::u32string::npos, best_len = 0;
  for (const std::string& term : query_terms(words)) {
    std::u32string t;
    for (const FoldedChar& f : fold_text(term)) {
      bool sep = f.cls == CharClass::Separator;
      if (sep && (t.empty() || t.back() == U' ')) continue;
      t += sep ? U' ' : f.c;
    }
    while (!t.empty() && t.back() == U' ') t.pop_back();
    if (t.empty()) continue;
    std::size_t at = text.find(t);
    // The earliest place in the message wins, whatever the order of the words; on a tie the
    // earlier word stays.
    if (at != std::u32string::npos && at < best) {
      best = at;
      best_len = t.size();
    }
  }
  if (best == std::u32string::npos) return {};
  // The end comes from the last matched character, so collapsed separators are included. For "a
  // b", `from` is {0, 1, 3}, and a match of "a b" runs from chars[0] to chars[3], both blanks
  // included.
  std::size_t start = chars[from[best]].start, end = chars[from[best + best_len - 1]].end;
  std::string span = utf8.substr(start, end - start);
  std::size_t eol = span.find_first_of("\r\n");
  if (eol != std::string::npos) span.resize(eol);
  sj::ConvertResult r = sj::from_utf8(span);
  return r.ok ? r.text : std::string();
}

}  // namespace qovrim::search
