// A log, or part of it, written out for today's readers: UTF-8 text, or one
// self-contained HTML page with a table of contents in tree order whose
// comment references ("へのコメント") are links.
//
// The log is read through the viewer's page reader, 500 messages a page,
// and the reply tree is the viewer's tree of each page; message text is read
// from the file as it is written out, so memory does not grow with the log.
// HTML is written in two passes over the pages: the table of contents (and
// which message numbers the page holds), then the messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "export/output.h"
#include "export/messages.h"
#include "fs/fs.h"
#include "shell/services.h"
#include "text/positions.h"

namespace qovrim::exporter {

enum class Format { Text, Html };
enum class Order { File, Tree };

// What to export. Numbers of messages and threads are message numbers as
// written on the header line, compared by value ("12" finds "00012");
// pages count from 1 in the viewer's pages of 500 messages; PageOf is the
// page that holds message `number` (the page a viewer shows).
struct Scope {
  enum Kind { Log, Page, Thread, Message, PageOf } kind = Log;
  std::int64_t number = 0;
};

// Kind of log: the viewer's kinds, or Detect (forum if it has forum
// headers, else HP, else plain lines).
inline constexpr int KIND_DETECT = -1;

struct LogOptions {
  Format format = Format::Text;
  Order order = Order::File;  // HTML: the messages' order; the contents are always in tree order
  bool crlf = false;          // text: CR LF line ends instead of LF
  Scope scope;
  int kind = KIND_DETECT;
  std::string title;          // UTF-8; the page's title and heading
  std::string header_html;    // HTML put before the heading (a site's links back)
  Progress* progress = nullptr;
  std::function<bool()> cancelled;  // polled between pages
};

// A byte that Microsoft's CP932 table cannot map, shown as U+FFFD.
struct Place {
  LineNumber line{0};    // line of the log, from 1
  ByteOffset offset{0};  // byte offset in the log, from 0
};
inline constexpr std::size_t MAX_PLACES = 100;

struct LogReport {
  std::uint64_t messages = 0;  // messages written (lines, for a plain log)
  std::uint64_t unmapped = 0;  // characters replaced by U+FFFD
  std::vector<Place> places;   // the first MAX_PLACES of them
  int kind = 0;                // kind the log was read as
};

// Exports the log at `path` (CP932 path of a file; an archive member is
// extracted first by the caller). Errors: the file cannot be read, the
// scope is not found, the run was cancelled, or a write failed.
fs::Result<LogReport> export_log(const std::string& path, const LogOptions& options, Output& out);

// One line of the report for the user: how many characters could not be
// mapped and where (UTF-8; empty when none).
std::string describe_unmapped(const LogReport& report);

}  // namespace qovrim::exporter
