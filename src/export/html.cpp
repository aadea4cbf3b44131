/*
 * Turns plain text into strings that fit HTML pages, relative links and file names. The functions
 * keep no state between calls and return new strings, so they can be called in any order. Input is
 * taken byte by byte; bytes from 0x80 up pass through the HTML and file name functions unchanged,
 * which keeps UTF-8 characters whole, while the link function percent-encodes them. The page head
 * uses the same escaping for its title and puts the style sheet in as it stands.
 */
#include "export/html.h"

namespace qovrim::exporter {

namespace {

// Japanese families first, by platform (Windows, macOS, Linux, Android),
// then the generic family. Message text needs a fixed-pitch face whose
// full-width characters are two half-width ones wide, as the terminal
// showed them.
constexpr const char* kStyle =
    "body{margin:0 auto;max-width:52em;padding:0.6em;line-height:1.55;color:#1d1d1d;background:#fbfbf7;"
    "font-family:\"BIZ UDPGothic\",\"Yu Gothic UI\",\"Meiryo\",\"Hiragino Kaku Gothic ProN\",\"Hiragino Sans\","
    "\"Noto Sans CJK JP\",\"Noto Sans JP\",\"VL PGothic\",\"IPAPGothic\",\"MS PGothic\",sans-serif}"
    "pre,.tree{font-family:\"BIZ UDGothic\",\"MS Gothic\",\"ＭＳ ゴシック\",\"Osaka-Mono\",\"Noto Sans Mono CJK JP\","
    "\"VL Gothic\",\"IPAGothic\",\"Takao Gothic\",monospace;font-size:0.95em}"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere;word-break:break-all;margin:0}"
    "h1{font-size:1.25em;margin:0.4em 0;overflow-wrap:anywhere}h2{font-size:1.1em;margin:1em 0 0.4em}"
    "a{color:#0b57a4}a:visited{color:#6a3d9a}"
    "nav ol{list-style:none;margin:0;padding:0}nav li{white-space:pre-wrap;overflow-wrap:anywhere}"
    "nav li a{text-decoration:none}nav li a:hover{text-decoration:underline}"
    "article{border-top:1px solid #d6d6cc;padding:0.5em 0}"
    ".h{background:#eef1f6;padding:0.25em 0.4em;border-radius:4px}.h pre{font-weight:bold}"
    ".h .d{font-weight:normal;color:#444}.t{padding:0.4em 0.4em 0}"
    ".back{font-size:0.85em;float:right;margin-left:0.5em}"
    ".missing{color:#8a8a8a;text-decoration:underline dotted}"
    ".note{background:#fff4d6;border:1px solid #e0c36a;padding:0.4em;border-radius:4px}"
    "table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #ddd;padding:0.3em;text-align:left;"
    "vertical-align:top;overflow-wrap:anywhere}"
    "@media (max-width:40em){body{padding:0.3em}pre,.tree{font-size:0.85em}}";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// Copies in runs: "a<b" appends "a" when it meets "<", then "&lt;", and the call after the loop
// appends the remaining "b". That last append is also the one that copies text with nothing to
// escape.
std::string escape_html(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The comparison needs the unsigned value; as a signed char a UTF-8 byte would be negative and
    // count as a control. Line feeds stay as they are, but a carriage return becomes a picture.
    bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
    if (!control && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: {
        // U+2400 + c (U+2421 for DEL), three UTF-8 bytes.
        unsigned cp = c == 0x7F ? 0x2421u : 0x2400u + c;
        // ESC (0x1B) gives U+241B, written as the bytes E2 90 9B; DEL gives E2 90 A1.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
  }
  out.append(s, run, s.size() - run);
  return out;
}

std::string page_head(std::string_view title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"QOVRIM\">\n<title>";
  out += escape_html(title);
  out += "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
  return out;
}

// Expects a path that is not yet encoded: "%" is itself encoded, so "a%20" would become "a%2520".
// A space becomes "%20", and a three-byte kana becomes three escapes.
std::string url_path(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Replaces byte for byte, so "a/b" becomes "a_b". Different texts can give the same name ("a:b"
// and "a?b"), so a caller that needs distinct names must see to that itself.
std::string safe_file_name(std::string_view s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool bad = c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|#%&").find(ch) != std::string_view::npos;
    out += bad ? '_' : ch;
  }
  // A leading dot is kept behind the added "_": ".x" becomes "_.x". Empty text becomes "_", so the
  // result is never empty.
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

}  // namespace qovrim::exporter
