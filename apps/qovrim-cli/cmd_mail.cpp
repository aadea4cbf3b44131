// qovrim-cli mail list | organize | convert: the mail functions without a
// window. Questions are answered by flags; a date or ID that a mail does
// not show is typed on the terminal, and refused when no terminal is there.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <io.h>
// Both calls take a file descriptor, 0 for input and 2 for stderr, and give nonzero for a
// terminal; the Windows one also does so for other character devices.
#define QOVRIM_ISATTY _isatty
#else
#include <unistd.h>
#define QOVRIM_ISATTY isatty
#endif

#include "cli.h"
#include "cli_support.h"
#include "fs/fs.h"
#include "mail/convert.h"
#include "mail/mail_rules.h"
#include "mail/mail_store.h"
#include "mail/organize.h"
#include "text/cp932.h"

namespace qovrim::cli {

namespace {

// A question is printed on stderr and its answer read from std::cin, so both must be terminals.
// stdout is not tested: the result line may go to a file while questions are still typed.
bool interactive() { return QOVRIM_ISATTY(0) != 0 && QOVRIM_ISATTY(2) != 0; }

// Erases the progress line (when there is one) before a message is written.
void clear_line() {
  // \r goes back to the first column and ESC [K erases to the end of the line; the test keeps
  // these codes out of a redirected stderr.
  if (QOVRIM_ISATTY(2) != 0) std::fputs("\r\033[K", stderr);
}

// Ctrl-C asks the run to stop at its next safe point; a second one ends
// the program at once.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
  // _Exit runs no destructors and no atexit handlers, which is why a signal handler may call it.
  // 130 is 128 plus 2, the number of SIGINT.
  if (g_interrupted) std::_Exit(130);
  g_interrupted = 1;
}

// Holds the SIGINT handler for one run and puts the earlier one back when it goes out of scope, on
// every return path. It must live at least as long as the TerminalProgress that reads
// g_interrupted.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared before the handler is installed, so that an interrupt left from before does not
    // cancel the new run.
    g_interrupted = 0;
#ifdef _WIN32
    previous_ = std::signal(SIGINT, on_interrupt);
#else
    // No SA_RESTART: a question waiting for its answer is interrupted too.
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_);
#endif
  }
  ~InterruptGuard() {
#ifdef _WIN32
    std::signal(SIGINT, previous_);
#else
    sigaction(SIGINT, &previous_, nullptr);
#endif
  }
  // A copy would restore the earlier handler a second time, possibly over one installed since.
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
#ifdef _WIN32
  void (*previous_)(int) = nullptr;
#else
  struct sigaction previous_ {};
#endif
};

// The run's progress as one line on the terminal, rewritten in place at
// most ten times a second; nothing when stderr is not a terminal. Ctrl-C
// is its cancel.
class TerminalProgress : public Progress {
 public:
  TerminalProgress() : shown_(QOVRIM_ISATTY(2) != 0) {}
  ~TerminalProgress() override {
    if (drawn_) clear_line();
  }
  void status(std::string_view utf8) override {
    // Kept to one line because \r returns only to the start of the current line; the rows above
    // would stay on the screen.
    status_ = cli::one_line(utf8);
    draw(false);
  }
  void count(std::int64_t done, std::int64_t total) override {
    done_ = done;
    total_ = total;
    // The last count is drawn even inside the 100 ms pause, or the line could stop at 11 / 12.
    draw(done == total);
  }
  bool cancel_requested() override { return g_interrupted != 0; }

 private:
  void draw(bool now) {
    if (!shown_) return;
    auto t = std::chrono::steady_clock::now();
    // The first draw always passes because drawn_ is still false. After it, an update 40 ms after
    // the last drawn one is dropped, but its values stay in the fields and show with the next
    // draw. The steady clock keeps the pause right when the system time is changed.
    if (!now && drawn_ && t - last_ < std::chrono::milliseconds(100)) return;
    last_ = t;
    drawn_ = true;
    std::string line = status_;
    // With a total of 0 only the status text shows; with 3 of 12 it is followed by "  [3 / 12]".
    if (total_ > 0) line += "  [" + std::to_string(done_) + " / " + std::to_string(total_) + "]";
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
  }
  bool shown_;
  bool drawn_ = false;
  std::string status_;
  std::int64_t done_ = 0, total_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// Messages go to stderr; the deletion question is answered by --delete,
// every other yes/no question with No; input boxes are typed on the
// terminal.
class CliDialogs : public DialogService {
 public:
  explicit CliDialogs(bool delete_store) : delete_store_(delete_store) {}

  Answer ask(std::string_view text, Buttons buttons, Icon, std::string_view) override {
    if (buttons == Buttons::Ok) {
      clear_line();
      // A string_view need not end in a zero byte, so its length is passed as the precision.
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
      return Answer::Ok;
    }
    // Yes needs both --delete and the exact text of the deletion question; a new yes/no question
    // therefore gets No until it is handled here.
    bool yes = delete_store_ && text == mail::DELETE_STORE_QUESTION;
    return yes ? Answer::Yes : Answer::No;
  }

  // Gives nullopt when there is no terminal or when reading fails, as at end of input. An empty
  // line comes back as an empty string, which is not the same as nullopt.
  std::optional<std::string> input(std::string_view prompt, std::string_view title,
                                   std::string_view default_text) override {
    if (!interactive()) return std::nullopt;
    clear_line();
    std::fprintf(stderr, "----\n%.*s\n----\n%.*s [%.*s]: ", static_cast<int>(prompt.size()), prompt.data(),
                 static_cast<int>(title.size()), title.data(), static_cast<int>(default_text.size()),
                 default_text.data());
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // getline removes only the \n, so input with CR LF line ends would leave a \r in the answer.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  bool delete_store_;
};

// The owner named on the command line: its two files, checked as the
// window's owner check does.
struct Owner {
  std::string id, mix, txt;
};
// Removes --owner and its value from args, so the callers test for leftover arguments only after
// this call. *status is set on each path that returns nullopt and left alone on success.
std::optional<Owner> find_owner(const Context& ctx, std::vector<std::string>& args, int* status) {
  const auto id_option = take_option(args, "--owner");
  if (!id_option) {
    *status = fail("mail: --owner ID is required", 2);
    return std::nullopt;
  }
  const std::string& id_utf8 = *id_option;
  auto id = sj::from_utf8(id_utf8);
  // The ID becomes part of a file name below LOGDIR, so it is tested together with the extension
  // before a path is built from it.
  if (!id.ok || !mail::is_safe_file_name(id.text + mail::MIX_EXT)) {
    *status = fail("mail: not an owner ID: " + id_utf8, 2);
    return std::nullopt;
  }
  ProcessTerminalProbe probe;
  if (probe.running()) {
    *status = fail(TERMINAL_RUNNING_MESSAGE);
    return std::nullopt;
  }
  Owner o{id.text, mail::index_path(ctx.logdir, id.text), mail::text_path(ctx.logdir, id.text)};
  auto size = fs::length(o.mix);
  if (!size) {
    *status = fail("mail: no mail store for " + id_utf8 + " in " + sj::to_utf8_lossy(mail::mail_folder(ctx.logdir)));
    return std::nullopt;
  }
  if (mail::mail_count_from_size(*size) <= 0) {
    *status = fail(mail::NO_MAIL_MESSAGE);
    return std::nullopt;
  }
  return o;
}

int mail_list(Context& ctx) {
  std::string folder = mail::mail_folder(ctx.logdir);
  auto listing = fs::list(folder, "*.MIX", fs::EntryKind::Files);
  if (listing.error) return fail(mail::NO_MAIL_FOLDER_MESSAGE);
  for (const auto& name : listing.names) {
    auto len = fs::length(fs::join(folder, name));
    // A file whose length cannot be read counts as 0 mails, and a negative count is printed as 0,
    // so one odd file does not end the list.
    std::int64_t n = len ? mail::mail_count_from_size(*len) : 0;
    std::printf("%s  %lld通\n", sj::to_utf8_lossy(mail::owner_id(name)).c_str(),
                static_cast<long long>(n < 0 ? 0 : n));
  }
  return 0;
}

int mail_organize(Context& ctx) {
  auto& args = ctx.args;
  // Each option is taken out of args as it is read; what is left after find_owner is unknown and
  // refused before any work starts.
  bool all_in_one = take_flag(args, "--all-in-one");
  bool no_sent = take_flag(args, "--no-sent");
  bool delete_store = take_flag(args, "--delete");
  const auto to_option = take_option(args, "--to");
  const bool has_to = to_option.ok();
  const std::string to_utf8 = has_to ? *to_option : "";
  int status = 0;
  auto owner = find_owner(ctx, args, &status);
  if (!owner) return status;
  if (!has_to) return fail(mail::NO_FOLDER_MESSAGE, 2);
  if (!args.empty()) return fail("mail organize: unknown argument " + args.front(), 2);
  auto to = sj::from_utf8(to_utf8);
  if (!to.ok) return fail("mail organize: the folder name has characters that Shift-JIS cannot hold", 2);
  if (!fs::is_folder(to.text)) return fail("mail organize: not a folder: " + to_utf8);

  // The two flags switch something off, while the option fields say what is on, hence the
  // negations.
  mail::OrganizeOptions options{to.text, !all_in_one, !no_sent};
  // Counted before the run, so that without a terminal it is refused here and not halfway through,
  // at the first question.
  auto questions = mail::questions_needed(owner->mix, owner->txt, options);
  if (!questions) return fail(questions.error.message);
  if (*questions > 0 && !interactive())
    return fail(std::to_string(*questions) +
                " mail(s) do not show their date or sender ID; run in a terminal to type them in");

  CliDialogs dialogs(delete_store);
  SystemClock clock;
  FixedTerminalProbe terminal;
  InterruptGuard interrupts;
  mail::OrganizeOutcome outcome;
  {
    // The inner block ends the progress before the summary is printed: its destructor erases the
    // line that is still on the terminal.
    TerminalProgress progress;
    Services services{dialogs, clock, terminal, progress};
    outcome = mail::organize_mail(owner->mix, owner->txt, options, services);
  }
  // Refused as busy: the message said so; nothing was done.
  if (!outcome.read_ok || outcome.busy) return 1;
  // Also done after a cancelled run, which may have archived some mails already.
  refresh_search_index(ctx.logdir);
  std::printf("%d of %d mails archived in %s; mail store %s\n", outcome.archived, outcome.to_archive,
              to_utf8.c_str(), outcome.deleted ? "deleted" : "kept");
  // Tested before the counts, since a cancelled run may also have archived fewer mails than
  // planned; it must end with 130, not 1.
  if (outcome.cancelled) return 130;
  // 8 of 10 archived gives 1; so does 10 of 10 when --delete was given but the store is still
  // there.
  if (outcome.archived != outcome.to_archive || outcome.malformed) return 1;
  if (delete_store && !outcome.deleted) return 1;
  return 0;
}

int mail_convert(Context& ctx) {
  auto& args = ctx.args;
  const auto out_option = take_option(args, "--out");
  const bool has_out = out_option.ok();
  const std::string out_utf8 = has_out ? *out_option : "";
  bool force = take_flag(args, "--force");
  const auto start_option = take_option(args, "--start");
  const auto room_option = take_option(args, "--room");
  const std::string start_text = start_option ? *start_option : "", room_text = room_option ? *room_option : "";
  int status = 0;
  auto owner = find_owner(ctx, args, &status);
  if (!owner) return status;
  if (!has_out) return fail("mail convert: --out FILE is required", 2);
  if (!args.empty()) return fail("mail convert: unknown argument " + args.front(), 2);
  auto out = sj::from_utf8(out_utf8);
  if (!out.ok) return fail("mail convert: the file name has characters that Shift-JIS cannot hold", 2);
  if (fs::exists(out.text) && !force) return fail("the file exists (use --force to replace it): " + out_utf8);
  // Both numbers are parsed before the store is read, so a wrong one ends with status 2 before any
  // question is asked.
  auto start = mail::parse_number_answer(start_text, 1);
  auto room = mail::parse_number_answer(room_text, 12);
  if (!start) return fail("mail convert: --start must be a number from 0 to 32767", 2);
  if (!room) return fail("mail convert: --room must be a number from 0 to 32767", 2);

  // This read only serves to count the questions; LOAD_MAILS gets the same two paths again below.
  auto read = mail::read_mail_store(owner->mix, owner->txt);
  if (!read.ok()) return fail(read.error.message);
  int questions = 0;
  for (const auto& m : read.store.mails)
    if (m.record.KIND == 0 && mail::search_date_id(m.text, true, true, false).needs_question()) ++questions;
  if (questions > 0 && !interactive())
    return fail(std::to_string(questions) +
                " mail(s) do not show their date or sender ID; run in a terminal to type them in");

  CliDialogs dialogs(false);
  SystemClock clock;
  FixedTerminalProbe terminal;
  // No progress is passed and no InterruptGuard is set, so Ctrl-C keeps its usual effect during a
  // conversion.
  Services services{dialogs, clock, terminal};
  mail::MailLog log;
  if (const fs::Error e = log.LOAD_MAILS(owner->mix, owner->txt, services)) return fail(e.message);
  // Needs the row count, so it can only come after loading, and must come before the output file
  // is written.
  if (const fs::Error refused = mail::check_save_numbers(*start, *room, log.row_count())) return fail(refused.message, 2);
  if (const fs::Error e = log.write_log(out.text, *start, *room)) return fail(e.message);
  std::printf("%d messages written to %s\n", log.row_count(), out_utf8.c_str());
  return 0;
}

}  // namespace

// In its own file (the mbox export).
int mail_export(Context& ctx);

namespace {

int run_mail(Context& ctx) {
  if (ctx.args.empty()) return fail("mail: list, organize or convert", 2);
  std::string sub = ctx.args.front();
  // The handlers expect only their own options in args. sub is a copy because erasing invalidates
  // a reference to the first element.
  ctx.args.erase(ctx.args.begin());
  if (sub == "list") return mail_list(ctx);
  if (sub == "organize") return mail_organize(ctx);
  if (sub == "convert") return mail_convert(ctx);
  if (sub == "export") return mail_export(ctx);
  return fail("mail: unknown command " + sub + " (list, organize or convert)", 2);
}

// Its constructor adds the command to the registry before main runs, where find_command looks it
// up by the name "mail".
Registrar registrar{{"mail",
                     "mail list | mail organize --owner ID --to DIR [--all-in-one] [--no-sent] [--delete] | "
                     "mail convert --owner ID --out FILE [--start N] [--room N] [--force] | "
                     "mail export --owner ID --out FILE.mbox [--archive FILE.LZH ...] [--force]",
                     run_mail}};

}  // namespace

}  // namespace qovrim::cli
