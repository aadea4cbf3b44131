// Splitting the archiver's command lines (CP932 text) into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qovrim::lzh {

// Words separated by blanks; double quotes group a word holding blanks.
std::vector<std::string> split_words(std::string_view text);

struct ParsedCommand {
  std::string verb;                // "a", "l", "e" (lower case)
  std::vector<std::string> words;  // the arguments
};

// Parses "VERB ARGUMENTS". Quoted words are taken as they stand. A line
// without quotes whose paths hold blanks is still read the way the callers
// build it: the archive ends at ".LZH" followed by a blank, the rest of an
// "a" line is one file, and the folder of an "e" line ends at a separator
// followed by a blank.
ParsedCommand parse_command(std::string_view line);

}  // namespace qovrim::lzh
