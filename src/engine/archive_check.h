// Looking into an archive the organizing run has written to: does it hold
// a member of a given name, and does that member decode to exactly the
// bytes of the log it was made from.
#pragma once

#include <string>

#include "fs/fs.h"

namespace qovrim::engine {

// True when the archive (CP932 path) exists and holds a member of this name
// (ASCII letter case ignored, as LZH archivers compare names).
bool archive_has_member(const std::string& archive, const std::string& member);

// Reads the archive back: the member must be there, with the log's size,
// and decode (CRC checked) to the log's bytes. The error when not: the
// reader's kind for an archive that cannot be read, NotFound for a member
// that is not there, Damaged for one that differs from the log.
fs::Error check_archived(const std::string& archive, const std::string& member, const std::string& log);
// The same as the message alone, empty when the member is good (the form
// the organizing run reads).
std::string verify_member(const std::string& archive, const std::string& member, const std::string& log);

// True when the member decodes to the first bytes of the log (all of them,
// or the log has grown since): the log's own member after the terminal
// wrote on into it, and never the member of another log of other bytes.
bool member_begins_log(const std::string& archive, const std::string& member, const std::string& log);

}  // namespace qovrim::engine
