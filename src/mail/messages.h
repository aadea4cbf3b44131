// Every text the mail functions show the user: messages, questions, the
// titles, prompts and proposals of the input boxes, and the pieces of the
// messages that are put together with numbers, names or reasons. UTF-8:
// they meet the screen.
#pragma once

#include "lzh/api/lha_api.h"

namespace qovrim::mail {

// ------------------------------------------------------------ the mail window and the run

inline constexpr const char* NO_MAIL_MESSAGE = "メールがありません";
inline constexpr const char* NO_MAIL_FOLDER_MESSAGE = "メールはありません";
inline constexpr const char* NO_FOLDER_MESSAGE = "整理ディレクトリを指定してください";
// The busy message follows the name of the program that holds the archiver
// (lzh::LhaBusyMessage); this is its fixed part.
inline constexpr const char* LHA_BUSY_MESSAGE = lzh::LHA_BUSY_TEXT;
inline constexpr const char* LHA_FAILED_MESSAGE = "圧縮できませんでした";
inline constexpr const char* ORGANIZE_DONE_MESSAGE = "メール整理終了しました";
inline constexpr const char* DELETE_STORE_QUESTION = "NifTermのメールを削除しますか？";
inline constexpr const char* IN_PROGRESS_SUFFIX = "通目処理中";
inline constexpr const char* ORGANIZE_STOPPED_STATUS = "メール整理を中止しました";
inline constexpr const char* WRITING_ARCHIVE = "書庫に書き込んでいます: ";  // + name + "（i / n）"

// Pieces of the run's messages.
inline constexpr const char* NO_ORGANIZE_FOLDER = "整理ディレクトリがありません";
inline constexpr const char* RUN_STOPPED_STORE_KEPT = "メール整理を中止しました。NifTermのメールは削除しません";
inline constexpr const char* MALFORMED_RUN_NOTE = "ファイルにある記録のメールを保存しますが、NifTermのメールは削除しません";
inline constexpr const char* STORE_CHANGED_KEPT =
    "整理している間にNifTermのメールファイルが変わったため、削除しません。もう一度整理してください";
inline constexpr const char* MALFORMED_STORE_KEPT = "メールの索引ファイルが壊れているため、NifTermのメールは削除しません";
inline constexpr const char* MAILS_OF = " 通のうち ";          // "N 通のうち K 通を保存しました"
inline constexpr const char* MAILS_SAVED = " 通を保存しました";
inline constexpr const char* UNREADABLE_RECORDS_BEFORE = "（ほかに読めない記録が ";
inline constexpr const char* UNREADABLE_RECORDS_AFTER = " 件あります）";
inline constexpr const char* BUSY_SKIPPED_BEFORE = "（";  // after LHA_BUSY_MESSAGE: "（N 通を保存していません）"
inline constexpr const char* BUSY_SKIPPED_AFTER = " 通を保存していません）";
inline constexpr const char* MAILS_NOT_SAVED = " 通のメールを保存できませんでした。NifTermのメールは削除しません";
inline constexpr const char* ARCHIVE_UNREADABLE = "アーカイブを読めません";
inline constexpr const char* IN_ARCHIVE_BEFORE = "（";  // after an archive's name: "（N 通）"
inline constexpr const char* IN_ARCHIVE_AFTER = " 通）";
// A cancelled run: "メール整理を中止しました。N 通のうち K 通を保存しました。NifTermのメールは削除しません"
inline constexpr const char* CANCELLED_BEFORE = "メール整理を中止しました。";
inline constexpr const char* CANCELLED_STORE_KEPT = "。NifTermのメールは削除しません";
inline constexpr const char* CANCELLED_STATUS_AFTER = " 通を保存しました）";  // ORGANIZE_STOPPED_STATUS + "（K" + this
inline constexpr const char* ARCHIVE_NAME_UNCONVERTIBLE = "アーカイブ名を変換できません: ";

// ------------------------------------------------------------ the mail store

inline constexpr const char* INDEX_UNREADABLE = "メールの索引ファイルを読めません";
inline constexpr const char* TEXT_UNREADABLE = "メールのテキストファイルを読めません";
inline constexpr const char* INDEX_FILE = "メールの索引ファイル ";   // + name + one of the next
inline constexpr const char* INDEX_HEADER_SHORT = " が壊れています（見出しが足りません）";
inline constexpr const char* INDEX_COUNT_IS = " が壊れています（件数の欄は ";
inline constexpr const char* INDEX_BUT_HOLDS = " 通ですが、ファイルには ";
inline constexpr const char* INDEX_RECORDS = " 通分の記録";
inline constexpr const char* INDEX_AND_TAIL = "と ";
inline constexpr const char* INDEX_TAIL_BYTES = " バイトの端数";
inline constexpr const char* INDEX_THERE_ARE = "があります）";
inline constexpr const char* TEXT_FILE = "メールのテキストファイル ";  // + name + the next
inline constexpr const char* TEXT_SHORTER = " が索引より短くなっています";
inline constexpr const char* TEXT_SHORTER_AT_BEFORE = "（";
inline constexpr const char* TEXT_SHORTER_AT_AFTER = " 通目）";

// ------------------------------------------------------------ date and ID questions

// The two date titles differ by the doubled "を" of the second.
inline constexpr const char* DATE_TITLE = "日付を指定して下さい";
inline constexpr const char* DATE_TITLE_2 = "日付をを指定して下さい";
inline constexpr const char* DATE_PROPOSAL = "YYMMDD";
inline constexpr const char* ID_TITLE = "IDを指定して下さい";
inline constexpr const char* MAIL_ID_PROPOSAL = "00000000";
inline constexpr const char* ENTRY_ID_PROPOSAL = "XXX00000";
inline constexpr const char* UNMAPPABLE_ANSWER = "Shift-JIS で表せない文字は使えません。入力し直して下さい";
inline constexpr const char* NOT_A_DATE_ANSWER = "日付は YYMMDD か YY/MM/DD の形で指定して下さい";
inline constexpr const char* UNSAFE_ANSWER = "ファイル名に使えない文字が含まれています。入力し直して下さい";
// The note beside a box of the entry editor that refuses a character.
inline constexpr const char* UNMAPPABLE_TYPED_NOTE = "Shift-JIS で表せない文字は入力できません";

// ------------------------------------------------------------ the conversion

inline constexpr const char* START_PROMPT = "ログに付ける先頭のNoを指定して下さい";
inline constexpr const char* START_TITLE = "No入力";
inline constexpr const char* START_PROPOSAL = "00001";
inline constexpr const char* ROOM_PROMPT = "ログに付ける会議室Noを指定して下さい";
inline constexpr const char* ROOM_TITLE = "会議室No入力";
inline constexpr const char* ROOM_PROPOSAL = "12";
inline constexpr const char* START_NOT_NUMBER = "先頭のNoには 0 から 32767 までの数字を指定して下さい";
inline constexpr const char* ROOM_NOT_NUMBER = "会議室Noには 0 から 32767 までの数字を指定して下さい";
inline constexpr const char* START_TOO_LARGE_BEFORE = "先頭のNoが大きすぎます。";  // + rows + the next
inline constexpr const char* START_TOO_LARGE_AFTER = " 件に番号を付けると 32767 を超えます";
inline constexpr const char* COMPRESS_QUESTION = "圧縮しますか？";
inline constexpr const char* ARCHIVE_PROMPT = "アーカイブ名を指定して下さい。拡張子(LZH)はいりません";
inline constexpr const char* ANOTHER_ARCHIVE_PROMPT = "別のアーカイブ名を指定して下さい。拡張子(LZH)はいりません";
inline constexpr const char* ARCHIVE_TITLE = "アーカイブ名入力";
inline constexpr const char* ARCHIVE_PROPOSAL = "MLOG";
inline constexpr const char* ARCHIVE_NAME_REFUSED = "このアーカイブ名は使えません。入力し直して下さい";
inline constexpr const char* DELETE_TEXT_QUESTION = "テキストファイルを削除しますか？";
inline constexpr const char* CONVERT_DONE_MESSAGE = "ログ形式変換が終了しました";
// The reason told when the archive already holds a member of the log's name.
inline constexpr const char* SAME_MEMBER_MESSAGE = "書庫に同じ名前のファイルがあります";
inline constexpr const char* ARCHIVE_NOT_READABLE = "書庫を読めません: ";
inline constexpr const char* NOT_READ_BACK = "書庫から読み戻せませんでした";
inline constexpr const char* NOT_INTO_THE_STORE = "メールの元のファイルには保存できません。別のファイル名を指定して下さい";
inline constexpr const char* REPLACE_OUTPUT_QUESTION = "同じ名前のファイルがあります。置き換えますか？";
inline constexpr const char* MALFORMED_LIST_NOTE = "ファイルにある記録のメールを一覧にします";
inline constexpr const char* UNREADABLE_LEFT_OUT_BEFORE = "（読めない記録 ";
inline constexpr const char* UNREADABLE_LEFT_OUT_AFTER = " 件は入りません）";
inline constexpr const char* ROWS_LEFT_OUT_BEFORE = " 通のメールは一覧に入りきりません（";  // N + this + MAX + the next
inline constexpr const char* ROWS_LEFT_OUT_AFTER = " 通まで）";

// ------------------------------------------------------------ the entry editor

inline constexpr const char* EDIT_NO_ID = "ＩＤを入力してください！";
inline constexpr const char* EDIT_NO_HANDLE = "ハンドル名を入力してください！";
inline constexpr const char* EDIT_NO_TITLE = "タイトルを入力してください！";

}  // namespace qovrim::mail
