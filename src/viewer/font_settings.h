// The viewer's font in the settings file: section "Font", keys "FontName"
// (text) and "FontSize" (the size as typed, written in plain decimal; read
// back as an integer, so 10.5 gives 10 to the next viewer).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qovrim::viewer {

inline constexpr const char* FONT_SECTION = "Font";
inline constexpr const char* DEFAULT_FONT_NAME = "FixedSys";

struct FontSetting {
  std::string name;  // CP932; "FixedSys" when the file says nothing
  int size = 0;      // 0 = keep the lists' own size
};
FontSetting read_font_setting(std::string_view ini_path);

// The typed size as the program writes it: surrounding blanks removed, a
// plain decimal number ("10.5", "12"); nullopt when the text does not read
// as a number, or is not a size a font can have (not above 0, 1000 or more).
std::optional<std::string> plain_font_size(std::string_view typed);

// Writes both keys. False when the settings file could not be written.
bool write_font_setting(std::string_view ini_path, std::string_view name, std::string_view size_plain);

}  // namespace qovrim::viewer
