// The viewer's message texts, as the program shows them (UTF-8), in one
// place: what its windows tell the user, and the mark after a line too
// long for the screen. Texts that take a name or a number end where it
// follows.
#pragma once

namespace qovrim::viewer {

// The log window.
inline constexpr const char* MSG_NO_LOG = "ログが見つかりません";
inline constexpr const char* MSG_WORD_NOT_FOUND = "検索文字が見つかりませんでした";
inline constexpr const char* MSG_CUT_LINE = "…（表示はここまで。行全体 ";  // + the line's bytes + MSG_CUT_LINE_END
inline constexpr const char* MSG_CUT_LINE_END = " バイトはコピー・保存・検索の対象です）";

// The search word.
inline constexpr const char* MSG_WORD_NOT_CP932 = "この文字は検索できません（Shift-JIS で表せない文字があります）";

// The font choice.
inline constexpr const char* MSG_BAD_FONT_SIZE = "正しいフォントサイズを指定してください";
inline constexpr const char* MSG_FONT_NOT_CP932 = "フォント名に Shift-JIS で表せない文字があります";
inline constexpr const char* MSG_SETTINGS_NOT_WRITTEN = "設定ファイルに書き込めませんでした: ";  // + the file

}  // namespace qovrim::viewer
