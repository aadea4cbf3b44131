/*
 * Converts between CP932, UTF-8 and QString, with UTF-8 as the middle step between the other two.
 */
#include "shell/ui/qt_text.h"

#include "text/cp932.h"

namespace qovrim::ui {

QString qs(std::string_view cp932) {
  std::string u = sj::to_utf8_lossy(cp932);
  return QString::fromUtf8(u.data(), static_cast<qsizetype>(u.size()));
}

QString qu(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::optional<std::string> to_sjis(const QString& s) {
  QByteArray u = s.toUtf8();
  sj::ConvertResult r = sj::from_utf8(std::string_view(u.constData(), static_cast<std::size_t>(u.size())));
  // One unmappable character rejects the whole string; the part converted before it is dropped.
  if (!r.ok) return std::nullopt;
  return r.text;
}

QString program_title() { return QStringLiteral("QOVRIM"); }

}  // namespace qovrim::ui
