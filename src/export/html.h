// Pieces of the exported HTML pages: escaping, the page head with its inline
// style sheet, and relative links to files with Japanese names.
#pragma once

#include <string>
#include <string_view>

namespace qovrim::exporter {

// Text for element content and attribute values (UTF-8 in). Control
// characters other than the tab become their visible pictures (U+2400...),
// so an escape sequence of the terminal cannot break the page.
std::string escape_html(std::string_view utf8);

// "<!DOCTYPE html>" up to and including "<body>": language ja, UTF-8,
// viewport for phones, the title, the style sheet. No script.
std::string page_head(std::string_view title_utf8);
inline constexpr const char* PAGE_END = "</body>\n</html>\n";

// A relative link target: each path component percent-encoded (UTF-8
// bytes outside the unreserved set), "/" kept between them.
std::string url_path(std::string_view utf8_relative_path);

// A file name made from any text: characters that are unsafe in file names
// or URLs on any system ("/\:*?\"<>|", controls, a leading dot) become "_".
std::string safe_file_name(std::string_view utf8);

}  // namespace qovrim::exporter
