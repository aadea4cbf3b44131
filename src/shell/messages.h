// The shell's message texts, as the program shows them (UTF-8), in one
// place. The headers that name them (services, the instance lock) include
// it, so that their callers keep reading them from there.
#pragma once

namespace qovrim {

// Shown by every command that must not run beside the terminal.
inline constexpr const char* TERMINAL_RUNNING_MESSAGE = "NifTerm を終了してからログ整理して下さい";
// Shown by a second start before it ends.
inline constexpr const char* SECOND_INSTANCE_MESSAGE = "２重起動は出来ません";
// The file window: a typed name that CP932 cannot hold.
inline constexpr const char* FILE_NAME_NOT_CP932_MESSAGE = "ファイル名に Shift-JIS で表せない文字があります";

}  // namespace qovrim
