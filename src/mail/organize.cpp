#include "mail/organize.h"

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "lzh/api/busy_lock.h"
#include "lzh/api/lha_api.h"
#include "lzh/archive/leftovers.h"
#include "mail/mail_rules.h"
#include "text/cp932.h"

namespace qovrim::mail {

// ------------------------------------------------------------ members

std::optional<std::vector<std::string>> list_archive_members(const std::string& archive, std::string* error) {
  std::vector<std::string> names;
  if (!fs::exists(archive)) return names;
  auto native = fs::to_native(archive);
  if (!native) {
    if (error) *error = ARCHIVE_NAME_UNCONVERTIBLE + sj::to_utf8_lossy(archive);
    return std::nullopt;
  }
  lzh::ArchiveReader reader;
  if (!reader.open(*native)) {
    if (error) *error = reader.error();
    return std::nullopt;
  }
  for (const auto& m : reader.members()) names.push_back(m.name);
  return names;
}

fs::Error add_file_to_archive(const std::string& archive, const std::string& file) {
  lzh::LhaSetBackGroundMode(0);
  lzh::LhaSetCursorMode(1);
  // Room for the archiver's reason, which may be longer than a line.
  constexpr int size = 1024;
  std::string buffer(size, ' ');
  int result = lzh::LHA("a " + lzh::lha_quote(archive) + " " + lzh::lha_quote(file), buffer, size);
  if (result == 0) return {};
  std::string reason = sj::trim(buffer);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return {fs::ErrorKind::Other, sj::to_utf8_lossy(sj::trim(reason))};
}

bool member_reads_back(const std::string& archive, const std::string& member, const std::string& bytes) {
  auto native = fs::to_native(archive);
  lzh::ArchiveReader reader;
  if (!native || !reader.open(*native)) return false;
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    if (!sj::equals_nocase(reader.members()[i].name, member)) continue;
    lzh::StringSink sink;
    std::string why;
    return reader.extract(i, &sink, why) && sink.data == bytes;
  }
  return false;
}

ArchiveMembers::ArchiveMembers(Lister lister)
    : lister_(lister ? std::move(lister) : Lister(list_archive_members)) {}

std::optional<bool> ArchiveMembers::has(const std::string& archive, const std::string& member, std::string* error) {
  auto it = known_.find(archive);
  if (it == known_.end()) {
    auto names = lister_(archive, error);
    if (!names) return std::nullopt;
    std::set<std::string> set;
    for (const auto& n : *names) set.insert(sj::upper(n));
    it = known_.emplace(archive, std::move(set)).first;
  }
  return it->second.count(sj::upper(member)) > 0;
}

void ArchiveMembers::add(const std::string& archive, const std::string& member) {
  known_[archive].insert(sj::upper(member));
}

// ------------------------------------------------------------ one mail

MailOrganizer::MailOrganizer(Services& services, OrganizeOptions options, std::string work_folder,
                             ArchiveMembers::Lister lister)
    : services_(services), options_(std::move(options)), work_(std::move(work_folder)), members_(std::move(lister)) {}

MailOrganizer::Added MailOrganizer::ARCHIVE_MAIL(const std::string& text, std::string& previous_key,
                                                 const std::string& key, std::int32_t& counter,
                                                 const std::string& name) {
  auto& dialogs = services_.dialogs;
  // A busy archiver is told once for the whole run, by the run.
  if (lzh::LhaGetRunning()) return Added::Busy;
  // The previous key is one for sent and received mail; each kind keeps
  // its own counter.
  if (key == previous_key) {
    ++counter;
  } else {
    previous_key = key;
    counter = 1;
  }
  std::string archive = fs::join(options_.folder, name + ".LZH");
  // The unfinished new archive a killed run left beside this one goes, the
  // first time the run meets the archive and while no command of ours is
  // writing (every archive write holds the archiver's lock).
  if (tidied_.insert(archive).second) {
    lzh::BusyLock lock;
    if (lock.acquire(0)) lzh::remove_unfinished_archives(archive);
  }
  // Never meet a member of the same name: take the next free number.
  std::string member;
  for (;;) {
    member = key + "-" + std::to_string(counter) + ".TXT";
    std::string why;
    auto taken = members_.has(archive, member, &why);
    if (!taken) {
      // Told once per archive: every further mail for it fails the same way.
      if (unreadable_.insert(archive).second)
        dialogs.tell(std::string(ARCHIVE_UNREADABLE) + "\n\n" + sj::to_utf8_lossy(archive) + "\n" + why);
      return Added::Failed;
    }
    if (!*taken) break;
    ++counter;
  }

  // The member file is written in the run's own work folder, so that no
  // file of the user's is ever replaced by it.
  std::string member_file = fs::join(work_, member);
  if (auto e = fs::write_atomic(member_file, text + "\r\n")) {
    dialogs.tell(e.message);
    return Added::Failed;
  }
  services_.progress.pump();

  Added added = Added::Archived;
  if (auto failed = add_file_to_archive(archive, member_file)) {
    std::string why = failed.message.empty() ? "" : "\n\n" + failed.message;
    dialogs.tell(std::string(LHA_FAILED_MESSAGE) + "\n\n" + sj::to_utf8_lossy(member_file) + why);
    added = Added::Failed;
  } else {
    members_.add(archive, member);
    written_.push_back({archive, member, text + "\r\n"});
  }
  if (auto e = fs::remove(member_file)) dialogs.tell(e.message);
  services_.progress.pump();
  return added;
}

int MailOrganizer::verify_archived() const {
  std::map<std::string, std::vector<const Written*>> by_archive;
  for (const auto& w : written_) by_archive[w.archive].push_back(&w);
  int found = 0;
  for (const auto& [archive, mails] : by_archive) {
    auto native = fs::to_native(archive);
    lzh::ArchiveReader reader;
    if (!native || !reader.open(*native)) continue;
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < reader.members().size(); ++i) index[sj::upper(reader.members()[i].name)] = i;
    for (const Written* w : mails) {
      auto it = index.find(sj::upper(w->member));
      if (it == index.end()) continue;
      lzh::StringSink sink;
      std::string why;
      if (reader.extract(it->second, &sink, why) && sink.data == w->bytes) ++found;
    }
  }
  return found;
}

// ------------------------------------------------------------ the run

OrganizeOutcome organize_mail(const std::string& mix_path, const std::string& txt_path,
                              const OrganizeOptions& options, Services& services,
                              ArchiveMembers::Lister lister) {
  OrganizeOutcome out;
  auto& dialogs = services.dialogs;
  if (!fs::is_folder(options.folder)) {
    dialogs.tell(std::string(NO_ORGANIZE_FOLDER) + "\n\n" + sj::to_utf8_lossy(options.folder));
    return out;
  }
  auto read = read_mail_store(mix_path, txt_path);
  if (!read.ok) {
    dialogs.tell(read.error + "\n\n" + RUN_STOPPED_STORE_KEPT);
    return out;
  }
  auto work = fs::make_private_folder(fs::temp_folder(), "qovrim-mail-");
  if (!work) {
    dialogs.tell(work.error.message + "\n\n" + RUN_STOPPED_STORE_KEPT);
    return out;
  }
  out.read_ok = true;
  out.malformed = !read.malformed.empty();
  if (out.malformed)
    dialogs.tell(read.malformed + "\n\n" + MALFORMED_RUN_NOTE);

  MailOrganizer organizer(services, options, *work, std::move(lister));
  std::string previous_key;
  std::int32_t sent_counter = 1, received_counter = 1;
  int busy = 0;  // mails skipped because the archiver was busy
  const auto& mails = read.store.mails;
  for (std::size_t k = 0; k < mails.size(); ++k) {
    const std::string& text = mails[k].text;
    if (mails[k].record.KIND != 0) {
      if (options.save_sent) {
        ++out.to_archive;
        if (organizer.ARCHIVE_MAIL(text, previous_key, sent_key(text, services.clock), sent_counter, SMAIL) ==
            MailOrganizer::Added::Busy)
          ++busy;
      }
    } else {
      std::string name, key;
      if (options.per_id) {
        MAIL_DATE_ID(dialogs, text, name, key, 1);
      } else {
        MAIL_DATE_ID(dialogs, text, name, key, 0);
        name = RMAIL;
      }
      ++out.to_archive;
      if (organizer.ARCHIVE_MAIL(text, previous_key, key, received_counter, name) == MailOrganizer::Added::Busy)
        ++busy;
    }
    services.progress.status(sj::format_str(static_cast<std::int64_t>(k + 1)) + IN_PROGRESS_SUFFIX);
    services.progress.pump();
  }
  ignore_error(fs::remove_tree(*work));  // the working copies of the texts; the temporary folder
  // Only what is found again in the archives counts as archived.
  out.archived = organizer.verify_archived();
  services.progress.status(ORGANIZE_DONE_MESSAGE);
  services.progress.pump();

  // One summary for the whole run: a busy archiver, the mails not archived.
  const std::string busy_part =
      busy > 0 ? LHA_BUSY_MESSAGE + (BUSY_SKIPPED_BEFORE + std::to_string(busy)) + BUSY_SKIPPED_AFTER + "\n\n" : "";
  if (out.malformed) {
    std::string m = busy_part + MALFORMED_STORE_KEPT + "\n\n" + std::to_string(out.to_archive) + MAILS_OF +
                    std::to_string(out.archived) + MAILS_SAVED;
    if (read.unreadable > 0) m += UNREADABLE_RECORDS_BEFORE + std::to_string(read.unreadable) + UNREADABLE_RECORDS_AFTER;
    dialogs.tell(m);
    return out;
  }
  if (out.archived != out.to_archive) {
    dialogs.tell(busy_part + std::to_string(out.to_archive - out.archived) + MAILS_NOT_SAVED);
    return out;
  }
  if (dialogs.ask(DELETE_STORE_QUESTION, Buttons::YesNo, Icon::Exclamation) == Answer::Yes) {
    // The terminal may have filed new mail while the run went on (or while
    // the question waited): what was archived is what was read, so a store
    // that no longer holds exactly those bytes is kept.
    auto index_now = fs::read_all(mix_path);
    auto text_now = fs::read_all(txt_path);
    if (!index_now || !text_now || *index_now != read.index_bytes || *text_now != read.text_bytes) {
      dialogs.tell(STORE_CHANGED_KEPT);
      return out;
    }
    fs::Error e1 = fs::remove(mix_path);
    fs::Error e2 = fs::remove(txt_path);
    if (e1) dialogs.tell(e1.message);
    if (e2) dialogs.tell(e2.message);
    out.deleted = !e1 && !e2;
  }
  return out;
}

int questions_needed(const MailStore& store, const OrganizeOptions& options) {
  int n = 0;
  for (const auto& m : store.mails)
    if (m.record.KIND == 0 && search_date_id(m.text, options.per_id, false, true).needs_question()) ++n;
  return n;
}

}  // namespace qovrim::mail
