// The archiver's four entry points, used around every archiver command:
//
//   if (LhaGetRunning()) -> busy, do nothing;
//   LhaSetBackGroundMode(0); LhaSetCursorMode(1);
//   result = LHA(command, buffer, size);   // 0 = full success
//
// Commands (CP932 text): "a ARCHIVE FILE" adds FILE under its own name
// without its folder (creating the archive); "l ARCHIVE" lists one line per
// member, ended by a line feed, with the member name at characters 3 to 14,
// the original size within 1 to 28 and date and time at 43 to 59; "e ARCHIVE
// FOLDER\ MEMBER" writes the member into the folder under its own name,
// replacing a file of that name (the caller asks the user first). A
// path holding blanks is passed in double quotes (lha_quote).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lzh/archive/writer.h"
#include "lzh/format/error.h"

namespace qovrim::lzh {

// True while a command of any program of this user holds the archiver's lock.
bool LhaGetRunning();
// The program holding the archiver's lock, as it recorded itself ("NAME
// (PID n)"); empty when the lock is free or its holder recorded nothing.
std::string LhaGetHolder();
// What every caller says when the archiver is busy, after the holder's name.
inline constexpr const char* LHA_BUSY_TEXT = "が書庫を使用中です。しばらくしてから実行してください";
// The busy message (UTF-8) naming the program that holds the archiver now,
// or naming `holder` ("別のプログラム" when empty).
std::string LhaBusyMessage();
std::string lha_busy_message(std::string_view holder);
// 0: a command returns when it has finished (the only mode the program uses).
void LhaSetBackGroundMode(int mode);
// 1: the archiver may show a busy cursor while it works.
void LhaSetCursorMode(int mode);
// Threads an "a" compresses each member on (0: the machine's cores, at
// most 8); the output is the same for every count.
void LhaSetThreads(int threads);
// Runs one command. `buffer` receives the command's output text, at most
// `size` bytes of it (the caller passes a buffer of that many blanks).
// Returns 0 only when the command fully succeeded.
int LHA(std::string_view command, std::string& buffer, int size);
// The result of an "l" whose listing did not fit in the buffer: the buffer
// holds the whole lines that fit; call again with a larger one.
inline constexpr int LHA_OUTPUT_CUT = 4;

// Why the last command of this thread failed (kind None after a success):
// callers word the reason themselves (japanese_reason) instead of reading
// the archive again to guess it. An "a" refuses an archive that holds a
// damaged member (ErrorKind::Damaged) and a member of the same name
// (ErrorKind::SameName). A lock that cannot be used at all (its folder is
// not private) fails the command with ErrorKind::System and says why.
Error LhaLastError();

// "a" for members whose bytes the caller makes (AddItem::bytes) instead of
// files, all of them in one pass: the same lock, the same refusals (a
// member of the same name, an archive holding a damaged member), the same
// one new archive read back before one rename, and the same results as
// LHA("a ARCHIVE FILE ..."), with LhaLastError saying why it failed. A
// caller cutting many members out of one larger file (the mails of a mail
// store) needs no file per member. Unlike "a" with files, it is all or
// nothing: one member that cannot go in fails the whole add. The progress
// function (LhaSetProgress) is called as for "a", and LhaLastItems holds
// the members' results after a success.
int LhaAdd(const std::string& cp932_archive, const std::vector<AddItem>& items);

// "a" with several files adds them in one new archive, read back once and
// renamed once. Each file stands alone there: one that cannot be read,
// changed while it was read or whose name the archive holds is left out,
// the others go in, every new member is compared with its file, and the
// result is 0 only when all went in. Per file of the last "a" of this
// thread, in the command line's order: what became of it.
std::vector<ItemResult> LhaLastItems();

// The progress function of this thread's following "a" commands (empty:
// none): called while the files are compressed and read back, at least
// every 64 KiB; returning false stops the command, which leaves the
// archive as it was (LhaLastError: ErrorKind::Cancelled).
void LhaSetProgress(WriteProgressFn progress);

// A path as a command-line word: quoted when it holds a blank.
std::string lha_quote(std::string_view cp932_path);

}  // namespace qovrim::lzh
