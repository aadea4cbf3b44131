#include "mail/organize.h"

#include <chrono>
#include <ctime>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "lzh/api/busy_lock.h"
#include "lzh/api/lha_api.h"
#include "lzh/archive/leftovers.h"
#include "mail/mail_rules.h"
#include "shell/aside.h"
#include "text/cp932.h"

namespace qovrim::mail {

// ------------------------------------------------------------ members

fs::Result<std::vector<std::string>> list_archive_members(const std::string& archive) {
  std::vector<std::string> names;
  if (!fs::exists(archive)) return names;
  auto native = fs::to_native(archive);
  if (!native) return fs::Error{fs::ErrorKind::BadName, ARCHIVE_NAME_UNCONVERTIBLE + sj::to_utf8_lossy(archive)};
  lzh::ArchiveReader reader;
  if (!reader.open(*native)) return reader.failure();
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
    return !reader.extract(i, &sink) && sink.data == bytes;
  }
  return false;
}

ArchiveMembers::ArchiveMembers(Lister lister)
    : lister_(lister ? std::move(lister) : Lister(list_archive_members)) {}

fs::Result<bool> ArchiveMembers::has(const std::string& archive, const std::string& member) {
  auto it = known_.find(archive);
  if (it == known_.end()) {
    auto names = lister_(archive);
    if (!names) return names.error;
    std::set<std::string> set;
    for (const auto& n : *names) set.insert(sj::upper(n));
    it = known_.emplace(archive, std::move(set)).first;
  }
  return it->second.count(sj::upper(member)) > 0;
}

void ArchiveMembers::add(const std::string& archive, const std::string& member) {
  known_[archive].insert(sj::upper(member));
}


// ------------------------------------------------------------ the run

namespace {

using Clock = std::chrono::steady_clock;

// One archive of the run and the mails that go into it, in index order.
struct Batch {
  std::string archive;             // CP932 path in the organizing folder
  std::vector<std::size_t> mails;  // into MailRun's planned mails
};

// A mail with its member name, waiting for its archive.
struct Planned {
  std::size_t batch = 0;
  std::string member;        // CP932
  std::int64_t offset = 0;   // its text in the store's text file
  std::int64_t length = 0;
};

// One organizing run: every mail is first named (ARCHIVE_MAIL up to the
// archiver call), then every archive is written once with all its mails,
// each member's bytes read from the store when it is written and again
// when the archiver reads it back to compare.
class MailRun {
 public:
  MailRun(Services& services, const OrganizeOptions& options, MailTexts& texts, ArchiveMembers::Lister lister)
      : services_(services), options_(options), texts_(texts), members_(std::move(lister)) {}

  // Names every mail of the store; false when the user stopped the run.
  bool plan_all(const std::vector<Mail>& mails);
  // Writes and verifies every archive; false when the user stopped the run.
  bool write_all();

  int archived() const { return archived_; }
  bool cancelled() const { return cancelled_; }
  int busy() const { return busy_; }
  const std::string& busy_message() const { return busy_message_; }

 private:
  void plan_one(const Mail& mail);
  // ARCHIVE_MAIL's naming: the counter rule and the next free number.
  // False when this mail cannot be archived (already told).
  bool plan(const std::string& text, std::int64_t offset, const std::string& key, std::int32_t& counter,
            const std::string& name);
  std::size_t batch_for(const std::string& archive);
  // The bytes of a planned mail's member: its text and CR LF.
  std::optional<std::string> member_bytes(const Planned& mail, std::string* why);
  void write(const Batch& batch);
  // The archiver's progress while a batch is written: "n / N" by the mail
  // it works on, and whether to go on.
  bool on_progress(const lzh::WriteProgress& p, std::int64_t done, std::int64_t total);
  // Lets window events run, at most every few tens of milliseconds: a pass
  // for every mail would cost more than the mail.
  void pace(bool now = false);

  Services& services_;
  const OrganizeOptions& options_;
  MailTexts& texts_;
  ArchiveMembers members_;
  std::vector<Planned> planned_;
  std::vector<Batch> batches_;
  std::map<std::string, std::size_t> batch_of_;  // archive -> batch
  std::set<std::string> unreadable_;             // archives already told as unreadable
  std::string previous_key_;
  std::int32_t sent_counter_ = 1, received_counter_ = 1;
  int archived_ = 0;
  bool cancelled_ = false;  // stopped inside an archive write, which was dropped
  int busy_ = 0;  // mails skipped because the archiver was busy
  std::string busy_message_;
  Clock::time_point last_pump_{};
  // The bytes the archiver has read since the user was last asked: inside
  // a write, the stop is asked for once per kAskEvery of them.
  std::uint64_t unasked_ = 0, stage_done_ = 0;
  lzh::WriteProgress::Stage stage_ = lzh::WriteProgress::Stage::Testing;
  std::int64_t written_ = 0, total_ = 0;  // mails written before this batch, mails to write
  static constexpr std::uint64_t kAskEvery = 1u << 20;
};

void MailRun::pace(bool now) {
  auto t = Clock::now();
  if (!now && t - last_pump_ < std::chrono::milliseconds(30)) return;
  last_pump_ = t;
  services_.progress.pump();
}

bool MailRun::plan_all(const std::vector<Mail>& mails) {
  const auto total = static_cast<std::int64_t>(mails.size());
  planned_.reserve(mails.size());
  for (std::size_t k = 0; k < mails.size(); ++k) {
    plan_one(mails[k]);
    services_.progress.status(sj::format_str(static_cast<std::int64_t>(k + 1)) + IN_PROGRESS_SUFFIX);
    services_.progress.count(static_cast<std::int64_t>(k + 1), total);
    pace(k + 1 == mails.size());
    if (services_.progress.cancel_requested()) return false;
  }
  // The names the archives held are needed no more: their memory goes back
  // before the archives are written.
  members_ = ArchiveMembers();
  return true;
}

void MailRun::plan_one(const Mail& mail) {
  auto& dialogs = services_.dialogs;
  const bool sent = mail.record.KIND != 0;
  if (sent && !options_.save_sent) return;  // left out, and the previous key stays
  std::string why;
  auto text = texts_.read(mail.offset, mail.record.TEXTLEN, &why);
  if (!text) {
    dialogs.tell(why);
    return;
  }
  if (sent) {
    plan(*text, mail.offset, sent_key(*text, services_.clock), sent_counter_, SMAIL);
    return;
  }
  std::string name, key;
  if (options_.per_id) {
    MAIL_DATE_ID(dialogs, *text, name, key, 1);
  } else {
    MAIL_DATE_ID(dialogs, *text, name, key, 0);
    name = RMAIL;
  }
  plan(*text, mail.offset, key, received_counter_, name);
}

bool MailRun::plan(const std::string& text, std::int64_t offset, const std::string& key, std::int32_t& counter,
                   const std::string& name) {
  auto& dialogs = services_.dialogs;
  // The previous key is one for sent and received mail; each kind keeps
  // its own counter.
  if (key == previous_key_) {
    ++counter;
  } else {
    previous_key_ = key;
    counter = 1;
  }
  std::string archive = fs::join(options_.folder, name + ".LZH");
  if (unreadable_.count(archive)) return false;
  // Never meet a member of the same name: take the next free number.
  std::string member;
  for (;;) {
    member = key + "-" + std::to_string(counter) + ".TXT";
    auto taken = members_.has(archive, member);
    if (!taken) {
      // Told once per archive: every further mail for it fails the same way.
      unreadable_.insert(archive);
      dialogs.tell(std::string(ARCHIVE_UNREADABLE) + "\n\n" + sj::to_utf8_lossy(archive) + "\n" +
                   taken.error.message);
      return false;
    }
    if (!*taken) break;
    ++counter;
  }
  const std::size_t batch = batch_for(archive);
  members_.add(archive, member);
  batches_[batch].mails.push_back(planned_.size());
  planned_.push_back({batch, member, offset, static_cast<std::int64_t>(text.size())});
  return true;
}

std::size_t MailRun::batch_for(const std::string& archive) {
  auto it = batch_of_.find(archive);
  if (it != batch_of_.end()) return it->second;
  batches_.push_back({archive, {}});
  batch_of_.emplace(archive, batches_.size() - 1);
  return batches_.size() - 1;
}

std::optional<std::string> MailRun::member_bytes(const Planned& mail, std::string* why) {
  auto text = texts_.read(mail.offset, mail.length, why);
  if (text) text->append("\r\n");
  return text;
}

bool MailRun::write_all() {
  const auto total = static_cast<std::int64_t>(planned_.size());
  std::int64_t done = 0;
  for (std::size_t b = 0; b < batches_.size(); ++b) {
    if (services_.progress.cancel_requested()) return false;
    const Batch& batch = batches_[b];
    services_.progress.status(WRITING_ARCHIVE + sj::to_utf8_lossy(fs::file_name(batch.archive)) + IN_ARCHIVE_BEFORE +
                              std::to_string(b + 1) + " / " + std::to_string(batches_.size()) + "）");
    services_.progress.count(done, total);
    pace(true);
    written_ = done;
    total_ = total;
    write(batch);
    if (cancelled_) return false;
    done += static_cast<std::int64_t>(batch.mails.size());
  }
  services_.progress.count(done, total);
  // A stop asked for while the last archive was written, too late for
  // that write: every archive is whole, and the store is not offered for
  // deletion.
  if (services_.progress.cancel_requested()) return false;
  return true;
}

void MailRun::write(const Batch& batch) {
  if (batch.mails.empty()) return;
  const int n = static_cast<int>(batch.mails.size());
  // Asked before each archive: a busy archiver is told once for the whole
  // run, by the run.
  if (lzh::LhaGetRunning()) {
    if (busy_message_.empty()) busy_message_ = lzh::LhaBusyMessage();
    busy_ += n;
    return;
  }
  // Every member is stamped with the time of writing, as a file made for
  // it just then would be.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<lzh::AddItem> items;
  items.reserve(batch.mails.size());
  for (std::size_t i : batch.mails) {
    lzh::AddItem item;
    item.name = planned_[i].member;
    item.mtime = now;
    item.bytes = [this, i](std::string& why) { return member_bytes(planned_[i], &why); };
    items.push_back(std::move(item));
  }
  // The archive is written, flushed and read back beside the window; the
  // progress is shown on the run's thread, and a stop asked for there
  // reaches the archiver at its next report: it drops the new archive and
  // leaves the old one as it was.
  unasked_ = stage_done_ = 0;
  stage_ = lzh::WriteProgress::Stage::Testing;
  AsideReports<lzh::WriteProgress> reports(
      [this](const lzh::WriteProgress& p) { return on_progress(p, written_, total_); });
  int rc = 0;
  lzh::Error e;
  services_.progress.run_aside(
      [&] {
        // The unfinished new archive a killed run left beside this one
        // goes, while no command of ours is writing (every archive write
        // holds the archiver's lock).
        {
          lzh::BusyLock lock;
          if (lock.acquire(0)) lzh::remove_unfinished_archives(batch.archive);
        }
        lzh::LhaSetBackGroundMode(0);
        lzh::LhaSetCursorMode(1);
        lzh::LhaSetProgress([&](const lzh::WriteProgress& p) { return reports.report(p); });
        rc = lzh::LhaAdd(batch.archive, items);
        lzh::LhaSetProgress({});
        e = lzh::LhaLastError();
      },
      [&] { reports.deliver([&] { return services_.progress.cancel_requested(); }); });
  if (rc != 0) {
    if (e.kind == lzh::ErrorKind::Cancelled) {
      cancelled_ = true;
      return;
    }
    if (e.kind == lzh::ErrorKind::Busy) {
      if (busy_message_.empty()) busy_message_ = lzh::LhaBusyMessage();
      busy_ += n;
      return;
    }
    std::string why = e.message.empty() ? "" : "\n\n" + e.message;
    services_.dialogs.tell(std::string(LHA_FAILED_MESSAGE) + "\n\n" + sj::to_utf8_lossy(batch.archive) +
                           IN_ARCHIVE_BEFORE + std::to_string(n) + IN_ARCHIVE_AFTER + why);
    return;
  }
  // The archiver read every new member back and compared it with its bytes
  // read again from the store before the new archive took the old one's
  // place: each of them is archived.
  archived_ += n;
}

bool MailRun::on_progress(const lzh::WriteProgress& p, std::int64_t done, std::int64_t total) {
  using Stage = lzh::WriteProgress::Stage;
  unasked_ += p.stage == stage_ && p.done >= stage_done_ ? p.done - stage_done_ : p.done;
  stage_ = p.stage;
  stage_done_ = p.done;
  if (p.stage != Stage::Testing) services_.progress.count(done + static_cast<std::int64_t>(p.item), total);
  pace();
  if (unasked_ < kAskEvery) return true;
  unasked_ = 0;
  return !services_.progress.cancel_requested();
}

int count_to_archive(const std::vector<Mail>& mails, const OrganizeOptions& options) {
  int n = 0;
  for (const auto& m : mails)
    if (m.record.KIND == 0 || options.save_sent) ++n;
  return n;
}

std::string mails_of(int to_archive, int archived) {
  return std::to_string(to_archive) + MAILS_OF + std::to_string(archived) + MAILS_SAVED;
}

// The run's last word: the busy archiver and the mails not archived, a
// broken index, a cancel, or the deletion question.
void finish(const std::string& mix_path, const std::string& txt_path, const StoreRead& read,
            std::optional<std::uint64_t> text_digest, const MailRun& run, Services& services, OrganizeOutcome& out) {
  auto& dialogs = services.dialogs;
  const std::string busy_part = run.busy() > 0 ? run.busy_message() + (BUSY_SKIPPED_BEFORE + std::to_string(run.busy())) +
                                                     BUSY_SKIPPED_AFTER + "\n\n"
                                               : "";
  if (out.cancelled) {
    services.progress.status(ORGANIZE_STOPPED_STATUS + std::string(IN_ARCHIVE_BEFORE) + std::to_string(out.archived) +
                             CANCELLED_STATUS_AFTER);
    dialogs.tell(busy_part + CANCELLED_BEFORE + mails_of(out.to_archive, out.archived) + CANCELLED_STORE_KEPT);
    return;
  }
  // A run that met a busy archiver did not finish its work: no "finished".
  services.progress.status(run.busy() > 0 ? run.busy_message() : ORGANIZE_DONE_MESSAGE);
  services.progress.pump();
  if (out.malformed) {
    std::string m = busy_part + MALFORMED_STORE_KEPT + "\n\n" + mails_of(out.to_archive, out.archived);
    if (read.unreadable > 0) m += UNREADABLE_RECORDS_BEFORE + std::to_string(read.unreadable) + UNREADABLE_RECORDS_AFTER;
    dialogs.tell(m);
    return;
  }
  if (out.archived != out.to_archive) {
    dialogs.tell(busy_part + std::to_string(out.to_archive - out.archived) + MAILS_NOT_SAVED);
    return;
  }
  if (dialogs.ask(DELETE_STORE_QUESTION, Buttons::YesNo, Icon::Exclamation) == Answer::Yes) {
    // The terminal may have filed new mail while the run went on (or while
    // the question waited): what was archived is what was read, so a store
    // that no longer holds exactly those bytes is kept.
    // Read again and deleted beside the window: the text file may be large.
    bool same = false;
    services.progress.run_aside([&] {
      auto index_now = fs::read_all(mix_path);
      auto text_now = file_digest(txt_path);
      same = index_now && text_now && *index_now == read.index_bytes && text_now == text_digest;
    });
    if (!same) {
      dialogs.tell(STORE_CHANGED_KEPT);
      return;
    }
    fs::Error e1, e2;
    services.progress.run_aside([&] {
      e1 = fs::remove(mix_path);
      e2 = fs::remove(txt_path);
    });
    if (e1) dialogs.tell(e1.message);
    if (e2) dialogs.tell(e2.message);
    out.deleted = !e1 && !e2;
  }
}

}  // namespace

OrganizeOutcome organize_mail(const std::string& mix_path, const std::string& txt_path,
                              const OrganizeOptions& options, Services& services,
                              ArchiveMembers::Lister lister) {
  OrganizeOutcome out;
  auto& dialogs = services.dialogs;
  if (!fs::is_folder(options.folder)) {
    dialogs.tell(std::string(NO_ORGANIZE_FOLDER) + "\n\n" + sj::to_utf8_lossy(options.folder));
    return out;
  }
  auto read = read_store_index(mix_path, txt_path);
  const auto text_digest = file_digest(txt_path);
  MailTexts texts;
  std::string why;
  if (!read.ok || !texts.open(txt_path, &why)) {
    dialogs.tell((read.ok ? why : read.error) + "\n\n" + RUN_STOPPED_STORE_KEPT);
    return out;
  }
  out.read_ok = true;
  out.to_archive = count_to_archive(read.store.mails, options);
  // Every caller asks the archiver first: a busy one refuses the run before
  // any question is asked or anything is written.
  if (lzh::LhaGetRunning()) {
    const std::string busy = lzh::LhaBusyMessage();
    out.busy = true;
    services.progress.status(busy);
    dialogs.tell(busy + "\n\n" + std::to_string(out.to_archive) + MAILS_NOT_SAVED);
    return out;
  }
  out.malformed = !read.malformed.empty();
  if (out.malformed) dialogs.tell(read.malformed + "\n\n" + MALFORMED_RUN_NOTE);

  MailRun run(services, options, texts, std::move(lister));
  bool planned = run.plan_all(read.store.mails);
  std::vector<Mail>().swap(read.store.mails);  // the plan holds what the writing needs
  out.cancelled = !planned || !run.write_all();
  out.archived = run.archived();
  finish(mix_path, txt_path, read, text_digest, run, services, out);
  return out;
}

int questions_needed(const MailStore& store, const OrganizeOptions& options) {
  int n = 0;
  for (const auto& m : store.mails)
    if (m.record.KIND == 0 && search_date_id(m.text, options.per_id, false, true).needs_question()) ++n;
  return n;
}

std::optional<int> questions_needed(const std::string& mix_path, const std::string& txt_path,
                                    const OrganizeOptions& options, std::string* error) {
  auto read = read_store_index(mix_path, txt_path);
  if (!read.ok) {
    if (error) *error = read.error;
    return std::nullopt;
  }
  MailTexts texts;
  if (!texts.open(txt_path, error)) return std::nullopt;
  int n = 0;
  for (const auto& m : read.store.mails) {
    if (m.record.KIND != 0) continue;
    auto text = texts.read(m.offset, m.record.TEXTLEN, error);
    if (!text) return std::nullopt;
    if (search_date_id(*text, options.per_id, false, true).needs_question()) ++n;
  }
  return n;
}

}  // namespace qovrim::mail
