// The export's message texts, as the program shows them (UTF-8), in one
// place. Texts that take a name or a count end where it follows.
#pragma once

namespace qovrim::exporter {

// Runs of every export.
inline constexpr const char* NOT_FOUND_MESSAGE = "指定された発言がありません";
inline constexpr const char* NO_LOG_MESSAGE = "ログが見つかりません";
inline constexpr const char* CANCELLED_MESSAGE = "書き出しを中止しました";
inline constexpr const char* MSG_WRITE_FAILED = "書き込みに失敗しました";
inline constexpr const char* MSG_WRITING = "書き出し中 ";  // + page, or forum, archive and member
inline constexpr const char* MSG_PAGE = " ページ";

// Taking a member out of its archive.
inline constexpr const char* MSG_NO_FILE = "ファイルがありません: ";
inline constexpr const char* MSG_NOT_EXTRACTED = "解凍出来ませんでした: ";

// The mail store as mbox.
inline constexpr const char* MSG_INDEX_UNREADABLE = "メールの索引ファイルを読めません: ";
inline constexpr const char* MSG_TEXT_UNREADABLE = "メールのテキストファイルを読めません: ";
inline constexpr const char* MSG_INDEX_BROKEN = "メールの索引ファイルが壊れています: ";
inline constexpr const char* MSG_INDEX_CUT = "メールの索引ファイルが途中で切れています（";  // + n " 通目）"
inline constexpr const char* MSG_TEXT_SHORT = "メールのテキストファイルが索引より短くなっています（";  // + n " 通目）"
inline constexpr const char* MSG_NTH_MAIL = " 通目）";
inline constexpr const char* MSG_MAIL_AT = "通目処理中";  // after the mail's number

// The site.
inline constexpr const char* MSG_NO_HISTORY = "書庫の記録 QOVRIM.LOG がありません: ";
inline constexpr const char* MSG_ARCHIVE_UNREADABLE = "書庫を読めませんでした";  // on the forum's page

// The viewer's export dialog.
inline constexpr const char* MSG_REPLACE_FILE = " は既にあります。置き換えますか？";  // after "ファイル " + name
inline constexpr const char* MSG_FILE = "ファイル ";
inline constexpr const char* MSG_NOT_WRITTEN = "書き出せませんでした";
inline constexpr const char* MSG_WRITTEN = " 件を書き出しました";  // after the number of messages

}  // namespace qovrim::exporter
