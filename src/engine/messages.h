// The engine's message texts, as the program shows them (UTF-8), in one
// place. The headers of the engine's procedures include it.
#pragma once

#include "lzh/api/lha_api.h"

namespace qovrim::engine {

// The survey.
inline constexpr const char* MSG_TOO_MANY_FORUMS = "フォーラム数が多すぎて処理できません";
inline constexpr const char* MSG_TOO_MANY_PAGES1 = "フォーラム数、会議室数が多すぎて処理できません１";
inline constexpr const char* MSG_TOO_MANY_PAGES2 = "フォーラム数、会議室数が多すぎて処理できません２";
inline constexpr const char* MSG_SURVEY_DONE = "ログ調査終了しました";
inline constexpr const char* CLOSED_ROOMS_HEADING = "閉鎖会議室";
inline constexpr const char* MSG_SAVED_LINES_BAD =
    "保存情報 QOVRIM.DT1 に読めない行がありました。該当するフォーラムのログは保存の印を外し、"
    "印を付け直すまで整理も削除もしません";
inline constexpr const char* MSG_NAMES_LEFT_OUT =
    "次のフォルダとログは名前を扱えないため一覧に入れませんでした（ディスク上のものはそのままです）";
inline constexpr const char* MSG_NOT_CP932 = "シフトJISで表せない文字を含む名前です";
inline constexpr const char* MSG_HELD_FORUMS = "保存の印を外したフォーラム: ";

// The page check and the save-folder choice.
inline constexpr const char* MSG_ENTER_NAME = "ファイル名を入力してください";
inline constexpr const char* MSG_CHECK_NAME = "ファイル名をチェックしてください";
inline constexpr const char* MSG_NAME_TOO_LONG = "8文字までです";
inline constexpr const char* MSG_FOLDER_REFUSED = "このフォルダは保存ディレクトリにできません";

// The saved table and the exit question.
inline constexpr const char* MSG_SAVE_QUESTION = "ディレクトリ情報をセーブしますか？";
inline constexpr const char* MSG_TABLE_NOT_WRITTEN = "保存情報に書けない名前があるため QOVRIM.DT1 を書きませんでした";
// Why a page line of the table was not read.
inline constexpr const char* MSG_LINE_TOO_FEW_FIELDS = "欄が足りません";
inline constexpr const char* MSG_LINE_TOO_MANY_FIELDS = "欄が多すぎます";
inline constexpr const char* MSG_LINE_NO_FORUM = "フォーラム名がありません";
inline constexpr const char* MSG_LINE_BAD_COUNT = "ファイル数が読めません";
inline constexpr const char* MSG_LINE_BAD_MARK = "保存の印が読めません";
inline constexpr const char* MSG_LINE_LONG_NAME = "書庫名が8文字を超えています";
// Why a name cannot go into the table, and why a save folder cannot be used.
inline constexpr const char* MSG_FIELD_SEMICOLON = "「;」を含む名前は保存情報に書けません";
inline constexpr const char* MSG_FIELD_CONTROL = "制御文字を含む名前は保存情報に書けません";
inline constexpr const char* MSG_FOLDER_NOT_NATIVE = "このシステムのファイル名にできない文字が含まれています";
inline constexpr const char* MSG_FOLDER_PART = "フォルダ名 ";  // + the part of the path, ": " and why
// The fields of the table, named in such reasons; and a name over 8 characters.
inline constexpr const char* FIELD_FORUM = "フォーラム名";
inline constexpr const char* FIELD_COPYDIR = "保存ディレクトリ";
inline constexpr const char* FIELD_RNAME = "ファイル名";
inline constexpr const char* FIELD_CFILE = "書庫名";
inline constexpr const char* MSG_OVER_8_CHARACTERS = " が8文字を超えています";
// The lines of the table that could not be read, listed under MSG_SAVED_LINES_BAD.
inline constexpr const char* MSG_LINE_NUMBER = " 行目: ";  // after the line's number, before why
inline constexpr const char* MSG_MORE_ITEMS = "ほか ";     // + how many more + MSG_ITEMS
inline constexpr const char* MSG_ITEMS = " 件";

// The organizing run and the deletion commands.
inline constexpr const char* MSG_ORGANIZE_QUESTION = "ログ整理を開始します、いいですか？";
inline constexpr const char* MSG_ORGANIZE_DONE = "ログ整理終了しました";
// A run stopped with 中止: followed by "（n / N 件を保存しました）".
inline constexpr const char* MSG_ORGANIZE_INTERRUPTED = "ログ整理を中止しました";
// What the progress shows a log going through: the kept members tested,
// the log compressed, the new archive read back and compared with it.
inline constexpr const char* STAGE_TESTING = "書庫を確認中";
inline constexpr const char* STAGE_ADDING = "圧縮中";
inline constexpr const char* STAGE_CHECKING = "照合中";
// The fixed part of the busy message, which first names the program that
// holds the archiver (lzh::LhaBusyMessage).
inline constexpr const char* MSG_ARCHIVER_BUSY = lzh::LHA_BUSY_TEXT;
// Another organizing run works in this log folder now.
inline constexpr const char* MSG_RUN_IN_PROGRESS = "このログフォルダでは別のログ整理が実行中です。終わってから実行してください";
inline constexpr const char* MSG_COMPRESS_FAILED = "圧縮できませんでした";
inline constexpr const char* MSG_DELETE_QUESTION = "削除しますか？";
inline constexpr const char* MSG_NAME_TITLE = "圧縮ファイル名入力";
inline constexpr const char* MSG_DELETE_LOGS_QUESTION = "ログを削除します、準備いいですか？";
inline constexpr const char* MSG_DELETE_LOGS_DONE = "ログ削除終了しました";
inline constexpr const char* MSG_RAW_QUESTION = "生ログを削除します、準備いいですか？";
inline constexpr const char* MSG_RAW_DONE = "生ログ削除を終了しました";
inline constexpr const char* MSG_UPLOAD_QUESTION = "UPLOADファイルを削除します、準備いいですか？";
inline constexpr const char* MSG_UPLOAD_DONE = "UPLOADファイル削除を終了しました";
inline constexpr const char* MSG_NO_HISTORY = "履歴はありません";
// An archived log that could not be deleted, and the files a deletion
// command could not delete (followed by their names and reasons).
inline constexpr const char* MSG_NOT_DELETED = "削除できませんでした";
inline constexpr const char* MSG_CHANGED_SINCE_ARCHIVED = "書庫に入れた後でログが変わったため、ログを削除しませんでした";
inline constexpr const char* MSG_SOME_NOT_DELETED = "削除できなかったファイルがあります";
// Why a new member does not prove its log: after "書庫 ARCHIVE の MEMBER".
inline constexpr const char* MSG_CHECK_ARCHIVE = "書庫 ";
inline constexpr const char* MSG_CHECK_MEMBER = " の ";
inline constexpr const char* MSG_CHECK_NOT_POSSIBLE = " を確かめられませんでした";
inline constexpr const char* MSG_CHECK_NOT_REREAD = " を読み返せませんでした（";  // + the archiver's reason + "）"
inline constexpr const char* MSG_CHECK_MISSING = " が書庫にありません";
inline constexpr const char* MSG_CHECK_LOG_UNREADABLE = "ログを読めません（";  // + the reason + "）"
inline constexpr const char* MSG_CHECK_SIZE = " の大きさがログと違います";
inline constexpr const char* MSG_CHECK_DIFFERENT = " がログと一致しません";

// The archive browser: the listing of an archive and a log taken out of it.
inline constexpr const char* MSG_NOT_LISTED = "ファイルが参照出来ません";
inline constexpr const char* MSG_NO_LOGS = "ログがありません";
inline constexpr const char* MSG_LOGS_LISTED = "件あります";  // after the number of logs
inline constexpr const char* MSG_CHOOSE_LOG = "閲覧するログを選んでください";
inline constexpr const char* MSG_NOT_EXTRACTED = "解凍出来ませんでした";
inline constexpr const char* MSG_LEFT_IN_ARCHIVE = "解凍しませんでした";
inline constexpr const char* MSG_EXTRACTED = "解凍終了しました";
inline constexpr const char* MSG_TRY_LATER = "。しばらくしてからもう一度お試しください";  // after MSG_ARCHIVER_BUSY
// Asked before extracting over a file of the member's name: Yes replaces
// it, No leaves it (nothing is extracted), Cancel stops.
inline constexpr const char* MSG_REPLACE_QUESTION =
    "同じ名前のファイルがあります。置き換えますか？\n（はい: 置き換える　いいえ: 解凍しない　キャンセル: やめる）";

}  // namespace qovrim::engine
