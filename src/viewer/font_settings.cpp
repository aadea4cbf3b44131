#include "viewer/font_settings.h"

#include <charconv>
#include <cmath>

#include "settings/profile.h"
#include "text/cp932.h"

namespace qovrim::viewer {

FontSetting read_font_setting(std::string_view ini_path) {
  FontSetting f;
  f.name = settings::read_text(FONT_SECTION, "FontName", DEFAULT_FONT_NAME, ini_path);
  // Key names are not case-sensitive: this reads the "FontSize" written by
  // the font dialog, cut to its integer part.
  f.size = settings::read_int(FONT_SECTION, "Fontsize", 0, ini_path);
  return f;
}

std::optional<std::string> plain_font_size(std::string_view typed) {
  std::string t = sj::trim(typed);
  if (!sj::is_number(t)) return std::nullopt;
  double v = sj::number_value(t);
  if (!(v > 0) || v >= 1000 || !std::isfinite(v)) return std::nullopt;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Shortest fixed form: to_chars already gives the shortest round trip.
  return s;
}

bool write_font_setting(std::string_view ini_path, std::string_view name, std::string_view size_plain) {
  bool a = settings::write_text(FONT_SECTION, "FontName", sj::trim(name), ini_path);
  bool b = settings::write_text(FONT_SECTION, "FontSize", sj::trim(size_plain), ini_path);
  return a && b;
}

}  // namespace qovrim::viewer
