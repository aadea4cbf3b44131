// The settings file: a Windows-style private profile (QOVRIM.INI).
//
// Sections in square brackets, key=value lines, section and key names
// compared without regard to ASCII letter case. The file is CP932 with CR LF
// lines; values are CP932 text. Reading never creates the file; writing one
// key keeps every other line byte for byte and replaces the file atomically.
#pragma once

#include <string>
#include <string_view>

namespace qovrim::settings {

// The longest text a read returns: a 255-character buffer holds 254
// characters and the terminator.
inline constexpr std::size_t kTextLimit = 254;

// Reads an integer the way the system's profile reader does: optional
// blanks, an optional sign, then digits; anything after the digits is
// ignored; a missing file, section or key, or a value without digits, gives
// the default. "-1" reads as -1.
int read_int(std::string_view section, std::string_view key, int default_value, std::string_view ini_path);

// Reads a text value (surrounding blanks removed, one pair of enclosing
// quotes removed), cut to kTextLimit bytes without splitting a double-byte
// character; missing gives the default.
std::string read_text(std::string_view section, std::string_view key, std::string_view default_value,
                      std::string_view ini_path);

// Writes key=value into the section, creating the section (at the end) or
// the file when missing. Returns false when the file could not be written.
bool write_text(std::string_view section, std::string_view key, std::string_view value, std::string_view ini_path);

// The same rules over the file's bytes, for tests and for callers that
// already hold the file.
int read_int_from(std::string_view ini_bytes, std::string_view section, std::string_view key, int default_value);
std::string read_text_from(std::string_view ini_bytes, std::string_view section, std::string_view key,
                           std::string_view default_value);
std::string write_text_into(std::string_view ini_bytes, std::string_view section, std::string_view key,
                            std::string_view value);

}  // namespace qovrim::settings
