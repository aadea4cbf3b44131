#include <gtest/gtest.h>

#include "lzh/api/command_line.h"

namespace {

using qovrim::lzh::parse_command;

TEST(CommandLine, ReadsTheCallersLines) {
  struct Case {
    const char* line;
    const char* verb;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"a /l/A.LZH /l/F/R01_0614.LOG", "a", {"/l/A.LZH", "/l/F/R01_0614.LOG"}},
      {"a \"/my logs/A.LZH\" \"/my logs/F.LOG\"", "a", {"/my logs/A.LZH", "/my logs/F.LOG"}},
      // Unquoted blanks: the archive ends at ".LZH ", the folder at "/ ".
      {"a /my logs/A.LZH /my logs/F.LOG", "a", {"/my logs/A.LZH", "/my logs/F.LOG"}},
      {"l /my logs/A.LZH   ", "l", {"/my logs/A.LZH"}},
      {"e /l/A.LZH /w/ R01_0614.LOG", "e", {"/l/A.LZH", "/w/", "R01_0614.LOG"}},
      {"e /l/A.LZH /w/ AB.LOG      ", "e", {"/l/A.LZH", "/w/", "AB.LOG"}},
      {"e /my l/A.lzh /my w/ AB.LOG", "e", {"/my l/A.lzh", "/my w/", "AB.LOG"}},
      {"E C:\\L\\A.LZH C:\\W\\ AB.LOG", "e", {"C:\\L\\A.LZH", "C:\\W\\", "AB.LOG"}},
      {"e \"/my l/A.LZH\" \"/my w/\" AB.LOG", "e", {"/my l/A.LZH", "/my w/", "AB.LOG"}},
      {"e /my l/A.LZH /w/", "e", {"/my l/A.LZH", "/w/"}},
      {"e /l/A.LZH /my w/", "e", {"/l/A.LZH", "/my w/"}},
      {"a /l/A.LZH /my logs/x y.LOG", "a", {"/l/A.LZH", "/my logs/x y.LOG"}},
      {"a /l/A.LZH", "a", {"/l/A.LZH"}},
      // Shift-JIS names whose trail byte is 0x5C ("\x83\x5C" is a katakana
      // so, "\x95\x5C" a kanji): never a separator.
      {"e C:\\\x95\x5C\\A.LZH C:\\\x83\x5C \x95\x5C\\ \x83\x5C.LOG", "e",
       {"C:\\\x95\x5C\\A.LZH", "C:\\\x83\x5C \x95\x5C\\", "\x83\x5C.LOG"}},
      {"e /l/A.LZH /w/ \x83\x5C", "e", {"/l/A.LZH", "/w/", "\x83\x5C"}},
      {"e /l/A.LZH /my w/ \x83\x5C", "e", {"/l/A.LZH", "/my w/", "\x83\x5C"}},
      {"a /l/\x95\x5C A.LZH /l/\x83\x5C \x83\x5C.LOG", "a", {"/l/\x95\x5C A.LZH", "/l/\x83\x5C \x83\x5C.LOG"}},
      {"l", "l", {}},
      // A quote inside a name is part of it; only whole words are quoted.
      {"a /l/o\"u\"t/A.LZH /l/F.LOG", "a", {"/l/o\"u\"t/A.LZH", "/l/F.LOG"}},
      {"a \"/my \"l\"/A.LZH\" /l/F.LOG", "a", {"/my \"l\"/A.LZH", "/l/F.LOG"}},
      {"e /l/A.LZH /w/o\"k\"/ AB.LOG", "e", {"/l/A.LZH", "/w/o\"k\"/", "AB.LOG"}},
      {"l /l/\"A\".LZH", "l", {"/l/\"A\".LZH"}},
  };
  for (const auto& c : cases) {
    auto p = parse_command(c.line);
    EXPECT_EQ(p.verb, c.verb) << c.line;
    EXPECT_EQ(p.words, c.words) << c.line;
  }
}

}  // namespace
