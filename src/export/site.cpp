#include "export/site.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/history.h"
#include "export/html.h"
#include "export/log_export.h"
#include "export/member.h"
#include "text/cp932.h"

namespace qovrim::exporter {

namespace {

fs::Error failure(std::string message) { return fs::Error{fs::ErrorKind::Other, std::move(message)}; }

std::string u8(std::string_view cp932) { return sj::to_utf8_lossy(cp932); }

// 32-bit FNV-1a as eight hex digits: tells archives of one name in
// different folders apart in the site's folder names.
std::string short_hash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", h);
  return buf;
}

struct MemberEntry {
  std::size_t index = 0;
  std::string name;  // UTF-8, as stored
  std::string when;  // "YYYY-MM-DD hh:mm" Japan time
  std::uint64_t size = 0;
  std::string page;  // relative to the forum's folder
};

struct ArchiveEntry {
  std::string path;  // CP932
  std::string folder;  // site folder below the forum's, UTF-8
  std::vector<MemberEntry> members;
  std::string first;   // date of the earliest member
  bool readable = true;
};

struct ForumEntry {
  std::string name;    // CP932
  std::string folder;  // UTF-8
  std::vector<ArchiveEntry> archives;
};

// The forums and archives the history names, in the order they first appear.
std::vector<ForumEntry> from_history(const std::string& logdir, fs::Error& error) {
  std::vector<ForumEntry> forums;
  auto bytes = fs::read_all(fs::join(logdir, "QOVRIM.LOG"));
  if (!bytes) {
    error = failure(MSG_NO_HISTORY + bytes.error.message);
    return forums;
  }
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& line : engine::split_lines(*bytes)) {
    if (engine::is_header_line(line) || sj::length(line) < 37) continue;
    std::string forum = sj::trim(sj::left(line, 10));
    // A board log stored under a further member name has that name after
    // a tab at the end of its line.
    std::string archive = sj::mid(line, 37);
    archive = sj::trim(archive.substr(0, archive.find('\t')));
    if (forum.empty() || archive.empty()) continue;
    if (!fs::is_absolute(archive)) archive = fs::join(logdir, archive);
    if (!seen.insert({forum, archive}).second) continue;
    auto it = std::find_if(forums.begin(), forums.end(), [&](const ForumEntry& f) { return f.name == forum; });
    if (it == forums.end()) {
      forums.push_back({forum, safe_file_name(u8(forum)) + "-" + short_hash(forum), {}});
      it = forums.end() - 1;
    }
    ArchiveEntry a;
    a.path = archive;
    a.folder = safe_file_name(u8(fs::file_name(archive))) + "-" + short_hash(archive);
    it->archives.push_back(std::move(a));
  }
  return forums;
}

// The manifest: one line per member page, "page TAB key".
std::map<std::string, std::string> read_manifest(const std::string& path) {
  std::map<std::string, std::string> m;
  auto bytes = fs::read_all(path);
  if (!bytes) return m;
  for (const std::string& line : engine::split_lines(*bytes)) {
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return m;
}

std::string member_key(const lzh::Member& m) {
  return m.method + " " + std::to_string(m.original) + " " + std::to_string(m.packed) + " " + std::to_string(m.crc) +
         " " + std::to_string(m.mtime.value_or(0)) + " " + short_hash(m.path()) + " v1";
}

// Writes a page only when its bytes differ from what the file holds.
fs::Error write_if_changed(const std::string& path, const std::string& bytes) {
  auto old = fs::read_all(path);
  if (old && *old == bytes) return {};
  return fs::write_atomic(path, bytes);
}

std::string crumbs(const std::vector<std::pair<std::string, std::string>>& links) {
  std::string s = "<nav class=\"crumbs\"><p>";
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (i) s += " › ";
    if (links[i].second.empty())
      s += escape_html(links[i].first);
    else
      s += "<a href=\"" + url_path(links[i].second) + "\">" + escape_html(links[i].first) + "</a>";
  }
  return s + "</p></nav>\n";
}

fs::Error make_folder(const std::string& path) { return fs::make_folder(path); }

// A folder that holds files but no manifest is not a site of ours: its
// index.html and the rest are the user's and are never written over.
bool holds_other_files(const std::string& out_dir, const std::string& manifest_path) {
  if (!fs::is_folder(out_dir) || fs::is_file(manifest_path)) return false;
  auto files = fs::list(out_dir, "*", fs::EntryKind::Files);
  auto folders = fs::list(out_dir, "*", fs::EntryKind::Folders);
  return !files.names.empty() || files.skipped || !folders.names.empty() || folders.skipped;
}

std::string to_cp932(const std::string& utf8) {
  auto r = sj::from_utf8(utf8);
  return r.ok ? r.text : std::string();
}

// The archive's file members, each with the page it gets, earliest first.
void list_members(const lzh::ArchiveReader& reader, ArchiveEntry& archive) {
  std::set<std::string> used;
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    const lzh::Member& m = reader.members()[i];
    if (m.is_folder || m.is_symlink) continue;
    MemberEntry me;
    me.index = i;
    me.name = u8(m.path());
    me.when = member_time_text(m);
    me.size = m.original;
    std::string file = safe_file_name(u8(m.name));
    while (!used.insert(file).second) file += "_";
    me.page = archive.folder + "/" + file + ".html";
    archive.members.push_back(me);
  }
  std::stable_sort(archive.members.begin(), archive.members.end(),
                   [](const MemberEntry& a, const MemberEntry& b) { return a.when < b.when; });
  if (!archive.members.empty()) archive.first = archive.members.front().when;
}

// The forum's page: its archives, each with its members by date.
std::string forum_page(const ForumEntry& forum) {
  std::string page = page_head(u8(forum.name) + " - " + SITE_TITLE);
  page += crumbs({{SITE_TITLE, "../index.html"}, {u8(forum.name), ""}});
  page += "<h1>" + escape_html(u8(forum.name)) + "</h1>\n";
  for (const auto& a : forum.archives) {
    page += "<section>\n<h2>" + escape_html(u8(fs::file_name(a.path))) + "</h2>\n";
    if (!a.readable) {
      page += std::string("<p class=\"note\">") + MSG_ARCHIVE_UNREADABLE + "</p>\n</section>\n";
      continue;
    }
    page += "<table>\n<tr><th>日時</th><th>ログ</th><th>大きさ</th></tr>\n";
    for (const auto& me : a.members)
      page += "<tr><td>" + escape_html(me.when) + "</td><td><a href=\"" + url_path(me.page) + "\">" +
              escape_html(me.name) + "</a></td><td>" + sj::format_grouped(static_cast<std::int64_t>(me.size)) +
              " バイト</td></tr>\n";
    page += "</table>\n</section>\n";
  }
  return page + PAGE_END;
}

// The site's front page: every forum with its numbers of archives and logs.
std::string index_page(const std::vector<ForumEntry>& forums) {
  std::string index = page_head(SITE_TITLE);
  index += "<h1>" + std::string(SITE_TITLE) + "</h1>\n<table>\n<tr><th>フォーラム</th><th>書庫</th><th>ログ</th></tr>\n";
  for (const auto& f : forums) {
    std::size_t members = 0;
    for (const auto& a : f.archives) members += a.members.size();
    index += "<tr><td><a href=\"" + url_path(f.folder + "/index.html") + "\">" + escape_html(u8(f.name)) +
             "</a></td><td>" + std::to_string(f.archives.size()) + "</td><td>" + std::to_string(members) + "</td></tr>\n";
  }
  index += "</table>\n";
  return index + PAGE_END;
}

// One export of the site: the pages the earlier run's manifest lists, the
// pages this run keeps, and what it reports. A returned error ends the run;
// an archive or member that cannot be read goes into the report instead.
class SiteRun {
 public:
  SiteRun(const SiteOptions& opt, std::map<std::string, std::string> manifest)
      : opt_(opt), manifest_(std::move(manifest)) {}

  fs::Error write_forum(ForumEntry& forum, const std::string& out_dir) {
    std::string forum_dir = fs::join(out_dir, to_cp932(forum.folder));
    if (fs::Error e = make_folder(forum_dir)) return e;
    for (auto& archive : forum.archives)
      if (fs::Error e = write_archive(forum, archive, forum_dir)) return e;
    std::stable_sort(forum.archives.begin(), forum.archives.end(),
                     [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.first < b.first; });
    if (fs::Error e = write_if_changed(fs::join(forum_dir, "index.html"), forum_page(forum))) return e;
    ++report_.forums;
    return {};
  }

  // The manifest of this run: "page TAB key" for every member page kept.
  std::string manifest_text() const {
    std::string lines;
    for (const auto& [rel, key] : kept_) lines += rel + "\t" + key + "\n";
    return lines;
  }

  const SiteReport& report() const { return report_; }

 private:
  fs::Error write_archive(const ForumEntry& forum, ArchiveEntry& archive, const std::string& forum_dir) {
    lzh::ArchiveReader reader;
    if (fs::Error e = open_archive(archive.path, reader)) {
      archive.readable = false;
      report_.problems.push_back(u8(archive.path) + ": " + e.message);
      return {};
    }
    std::string archive_dir = fs::join(forum_dir, to_cp932(archive.folder));
    if (fs::Error e = make_folder(archive_dir)) return e;
    list_members(reader, archive);
    for (const auto& me : archive.members)
      if (fs::Error e = write_member(forum, archive, reader, me, forum_dir)) return e;
    ++report_.archives;
    return {};
  }

  // The member's page, unless the page the manifest lists for it is still
  // the page of the same member.
  fs::Error write_member(const ForumEntry& forum, const ArchiveEntry& archive, lzh::ArchiveReader& reader,
                         const MemberEntry& me, const std::string& forum_dir) {
    ++report_.members;
    ++total_;
    if (opt_.cancelled && opt_.cancelled()) return failure(CANCELLED_MESSAGE);
    const lzh::Member& m = reader.members()[me.index];
    std::string rel = forum.folder + "/" + me.page;
    std::string page_path = fs::join(forum_dir, to_cp932(me.page));
    std::string key = member_key(m);
    std::string shown = u8(forum.name) + " " + u8(fs::file_name(archive.path)) + " " + me.name;
    if (opt_.progress) {
      opt_.progress->status(MSG_WRITING + shown + " (" + std::to_string(total_) + ")");
      opt_.progress->pump();
    }
    auto old = manifest_.find(rel);
    if (old != manifest_.end() && old->second == key && fs::is_file(page_path)) {
      ++report_.unchanged;
      kept_[rel] = key;
      return {};
    }
    std::string problem_at = u8(archive.path) + " " + me.name + ": ";
    ExtractedMember extracted;
    if (fs::Error e = extracted.extract(reader, me.index)) {
      report_.problems.push_back(problem_at + e.message);
      return {};
    }
    LogOptions lo;
    lo.format = Format::Html;
    lo.order = Order::Tree;
    lo.title = shown;
    lo.header_html = crumbs({{SITE_TITLE, "../../index.html"}, {u8(forum.name), "../index.html"}, {me.name, ""}});
    lo.cancelled = opt_.cancelled;
    FileOutput out;
    if (fs::Error e = out.open(page_path)) return e;
    auto r = export_log(extracted.path(), lo, out);
    if (!r) {
      out.discard();
      if (r.error.message == CANCELLED_MESSAGE) return r.error;
      report_.problems.push_back(problem_at + r.error.message);
      return {};
    }
    if (fs::Error e = out.commit()) return e;
    report_.unmapped += r->unmapped;
    ++report_.written;
    kept_[rel] = key;
    return {};
  }

  const SiteOptions& opt_;
  const std::map<std::string, std::string> manifest_;
  std::map<std::string, std::string> kept_;
  std::uint64_t total_ = 0;  // members seen, for the progress line
  SiteReport report_;
};

}  // namespace

fs::Result<SiteReport> export_site(const std::string& logdir, const std::string& out_dir, const SiteOptions& opt) {
  using R = fs::Result<SiteReport>;
  fs::Error error;
  std::vector<ForumEntry> forums = from_history(logdir, error);
  if (error) return R::failure(error);
  std::string manifest_path = fs::join(out_dir, SITE_MANIFEST);
  if (holds_other_files(out_dir, manifest_path))
    return R::failure(failure(std::string(NOT_A_SITE_FOLDER) + ": " + u8(out_dir)));
  if (fs::Error e = make_folder(out_dir)) return R::failure(e);
  SiteRun run(opt, read_manifest(manifest_path));
  // The manifest is there from the start, so that a run stopped half-way
  // leaves a folder the next run knows as its own.
  if (!fs::is_file(manifest_path))
    if (fs::Error e = fs::write_atomic(manifest_path, "")) return R::failure(e);
  for (auto& forum : forums)
    if (fs::Error e = run.write_forum(forum, out_dir)) return R::failure(e);
  if (fs::Error e = write_if_changed(fs::join(out_dir, "index.html"), index_page(forums))) return R::failure(e);
  if (fs::Error e = write_if_changed(manifest_path, run.manifest_text())) return R::failure(e);
  return R::success(run.report());
}

std::string describe_site(const SiteReport& r) {
  std::string s = std::to_string(r.forums) + " フォーラム, " + std::to_string(r.archives) + " 書庫, " +
                  std::to_string(r.members) + " ログ (書き出し " + std::to_string(r.written) + ", 変更なし " +
                  std::to_string(r.unchanged) + ")";
  if (r.unmapped) s += ", U+FFFD にした文字 " + std::to_string(r.unmapped) + " 個";
  return s;
}

}  // namespace qovrim::exporter
