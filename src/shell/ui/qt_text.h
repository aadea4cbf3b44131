// Where CP932 text meets the screen: conversion to and from QString through
// the program's own CP932 table (never Qt's Shift-JIS codec).
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace qovrim::ui {

// CP932 bytes to a QString; unmapped bytes show as "\xNN".
QString qs(std::string_view cp932);
// UTF-8 literal or message to a QString.
QString qu(std::string_view utf8);
// A QString to CP932; nullopt when it holds a character CP932 cannot.
std::optional<std::string> to_sjis(const QString& s);

// The program's name, the default title of message boxes.
QString program_title();

}  // namespace qovrim::ui
