/*
 * Turns an index of fixed-size records and one text file into a list of mails, and finds those two
 * files for an owner. The decoders unpack the index, and a shared layout step then works out where
 * each mail's text lies and checks it against the text file's size. A full read copies the texts
 * out at once, while an index-only read leaves offsets with which a text can be fetched later.
 * Layout trouble is reported in two grades: an error that ends the read, or a malformed notice
 * that still delivers the mails that fit.
 */
#include "mail/mail_store.h"

#include <cstring>
#include <fstream>

#include "fs/fs.h"
#include "mail/messages.h"
#include "shell/shared_state.h"
#include "text/cp932.h"

namespace qovrim::mail {

namespace {

// Little-endian fields, assembled byte by byte so that the host's own byte
// order never matters.
std::int16_t i16(const unsigned char* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
// Assembled as unsigned because shifting a high byte into the sign bit of a signed int is a trap;
// the bytes FE FF FF FF come out as -2.
std::int32_t i32(const unsigned char* p) {
  std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                    (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(v);
}
void put16(std::string& s, std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  s.push_back(static_cast<char>(u & 0xFF));
  s.push_back(static_cast<char>(u >> 8));
}
void put32(std::string& s, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

std::string shown(const std::string& path) { return sj::to_utf8_lossy(fs::file_name(path)); }

}  // namespace

// The fields lie packed at offsets 0, 2, 6, 8 and 10, 14 bytes together, so they are decoded one
// by one instead of copying a struct that may hold padding. The caller must have checked the
// length.
MIXHEADER decode_header(const unsigned char* b) {
  MIXHEADER h;
  h.UNUSED1 = i16(b);
  h.UNUSED2 = i32(b + 2);
  h.UNUSED3 = i16(b + 6);
  h.UNUSED4 = i16(b + 8);
  h.COUNT = i32(b + 10);
  return h;
}

MIXRECORD decode_record(const unsigned char* b) {
  MIXRECORD r;
  r.LEVEL = i32(b);
  r.UNUSED1 = i16(b + 4);
  r.KIND = i16(b + 6);
  r.TEXTPOS = i32(b + 8);
  r.TEXTLEN = i32(b + 12);
  // These eight bytes are carried uninterpreted, so that encode_record can write them back
  // unchanged.
  std::memcpy(r.UNUSED2.data(), b + 16, 8);
  return r;
}

// The order and widths of the puts must mirror decode_header, or a rewritten index no longer reads
// back.
std::string encode_header(const MIXHEADER& h) {
  std::string s;
  put16(s, h.UNUSED1);
  put32(s, h.UNUSED2);
  put16(s, h.UNUSED3);
  put16(s, h.UNUSED4);
  put32(s, h.COUNT);
  return s;
}

std::string encode_record(const MIXRECORD& r) {
  std::string s;
  put32(s, r.LEVEL);
  put16(s, r.UNUSED1);
  put16(s, r.KIND);
  put32(s, r.TEXTPOS);
  put32(s, r.TEXTLEN);
  s.append(r.UNUSED2.data(), 8);
  return s;
}

namespace {

// Lays the index's records over a text file of `text_size` bytes, as
// read_mail_store describes; the mails' texts stay empty.
StoreRead lay_out(const std::string& ix, std::int64_t text_size, const std::string& mix_path,
                  const std::string& txt_path) {
  StoreRead out;
  if (ix.size() < MIXHEADER_SIZE) {
    out.error = INDEX_FILE + shown(mix_path) + INDEX_HEADER_SHORT;
    return out;
  }
  auto bytes = reinterpret_cast<const unsigned char*>(ix.data());
  out.store.header = decode_header(bytes);
  const std::int64_t count = out.store.header.COUNT;
  // The number of records comes from the file's size, not from COUNT, so a wrong COUNT can't lead
  // the loop past the buffer. Three whole records followed by 5 bytes give held 3 and tail 5.
  out.held = static_cast<std::int64_t>((ix.size() - MIXHEADER_SIZE) / MIXRECORD_SIZE);
  const std::size_t tail = (ix.size() - MIXHEADER_SIZE) % MIXRECORD_SIZE;
  if (count != out.held || tail != 0) {
    out.malformed = INDEX_FILE + shown(mix_path) + INDEX_COUNT_IS + std::to_string(count) + INDEX_BUT_HOLDS +
                    std::to_string(out.held) + INDEX_RECORDS;
    if (tail != 0) out.malformed += INDEX_AND_TAIL + std::to_string(tail) + INDEX_TAIL_BYTES;
    out.malformed += INDEX_THERE_ARE;
  }
  // Decides how the loop treats a record that does not fit: with a consistent index it ends the
  // whole read, with a malformed one it only costs that record.
  const bool sound = out.malformed.empty();
  out.store.mails.reserve(static_cast<std::size_t>(out.held));
  std::int64_t pos = 0;  // where the previous read ended
  for (std::int64_t k = 0; k < out.held; ++k) {
    Mail m;
    m.record = decode_record(bytes + MIXHEADER_SIZE + static_cast<std::size_t>(k) * MIXRECORD_SIZE);
    // A TEXTPOS of zero or less means the text follows the previous one. Two records with TEXTPOS
    // 0 and lengths 100 and 40 are placed at 0 and 100, and pos ends at 140.
    std::int64_t at = m.record.TEXTPOS > 0 ? m.record.TEXTPOS : pos;
    std::int64_t len = m.record.TEXTLEN;
    // Both values were widened to 64 bits, so the sum can't overflow. A text ending exactly at the
    // file's end is accepted.
    if (len < 0 || at + len > text_size) {
      if (!sound) {
        // pos stays where the last accepted text ended, so a following record without its own
        // position continues from there.
        ++out.unreadable;  // a record the count does not vouch for: left out
        continue;
      }
      out.store.mails.clear();
      out.error = TEXT_FILE + shown(txt_path) + TEXT_SHORTER + TEXT_SHORTER_AT_BEFORE + std::to_string(k + 1) +
                  TEXT_SHORTER_AT_AFTER;
      return out;
    }
    // The resolved position is kept because TEXTPOS alone may not tell where the text starts.
    m.offset = at;
    pos = at + len;
    out.store.mails.push_back(std::move(m));
  }
  out.ok = true;
  return out;
}

}  // namespace

StoreRead read_mail_store(const std::string& mix_path, const std::string& txt_path) {
  StoreRead out;
  auto mix = fs::read_all(mix_path);
  if (!mix) {
    out.error = std::string(INDEX_UNREADABLE) + "\n\n" + mix.error.message;
    return out;
  }
  auto txt = fs::read_all(txt_path);
  if (!txt) {
    out.error = std::string(TEXT_UNREADABLE) + "\n\n" + txt.error.message;
    return out;
  }
  const std::string& tx = *txt;
  // This replaces the whole result, so nothing set in out earlier would survive. A malformed index
  // still comes back with ok set.
  out = lay_out(*mix, static_cast<std::int64_t>(tx.size()), mix_path, txt_path);
  if (!out.ok) return out;
  for (auto& m : out.store.mails)
    m.text = tx.substr(static_cast<std::size_t>(m.offset), static_cast<std::size_t>(m.record.TEXTLEN));
  // The buffers are moved only after the texts are copied, since tx refers to the string inside
  // txt.
  out.index_bytes = std::move(*mix);
  out.text_bytes = std::move(*txt);
  return out;
}

// Needs only the size of the text file, so the mails come back with offsets but empty texts, and
// text_bytes stays unset.
StoreRead read_store_index(const std::string& mix_path, const std::string& txt_path) {
  StoreRead out;
  auto mix = fs::read_all(mix_path);
  if (!mix) {
    out.error = std::string(INDEX_UNREADABLE) + "\n\n" + mix.error.message;
    return out;
  }
  auto size = fs::length(txt_path);
  if (!size || !fs::is_file(txt_path)) {
    // When the length was readable but the path is no regular file, there is no system message to
    // show, so the path stands in.
    out.error = std::string(TEXT_UNREADABLE) + "\n\n" + (size ? sj::to_utf8_lossy(txt_path) : size.error.message);
    return out;
  }
  out = lay_out(*mix, static_cast<std::int64_t>(*size), mix_path, txt_path);
  if (out.ok) out.index_bytes = std::move(*mix);
  return out;
}

std::optional<std::uint64_t> file_digest(const std::string& path) {
  auto native = fs::to_native(path);
  if (!native) return std::nullopt;
  std::ifstream in(*native, std::ios::binary);
  if (!in) return std::nullopt;
  // FNV-1a over the bytes, then their count: any change a writer makes to
  // the file shows.
  std::uint64_t h = 14695981039346656037ull;
  std::uint64_t n = 0;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // The last block is usually short: read then sets the fail state, but gcount still gives the
    // bytes to hash. A file of 70000 bytes is taken as 65536 and 4464. The unsigned cast keeps
    // bytes above 7F from being sign-extended.
    for (std::size_t i = 0; i < got; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    n += got;
  }
  // Reaching the end also sets the fail bit, so only bad marks a real read error.
  if (in.bad()) return std::nullopt;
  return h ^ (n * 0x9E3779B97F4A7C15ull);
}

bool MailTexts::open(const std::string& txt_path, std::string* error) {
  // Kept so that read can name the file in its messages.
  path_ = txt_path;
  auto native = fs::to_native(txt_path);
  if (native) in_.open(*native, std::ios::binary);
  if (!native || !in_) {
    if (error) *error = std::string(TEXT_UNREADABLE) + "\n\n" + sj::to_utf8_lossy(txt_path);
    return false;
  }
  return true;
}

std::optional<std::string> MailTexts::read(std::int64_t offset, std::int64_t length, std::string* error) {
  std::string text(static_cast<std::size_t>(length < 0 ? 0 : length), '\0');
  // A failed earlier read leaves its error flags set, and the seek would then fail too.
  in_.clear();
  in_.seekg(offset);
  if (length < 0 || !in_ || !in_.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    if (error) *error = TEXT_FILE + shown(path_) + TEXT_SHORTER;
    return std::nullopt;
  }
  return text;
}

TextRead read_mail_text(const std::string& txt_path, std::int64_t offset, std::int64_t length) {
  TextRead out;
  auto txt = fs::read_all(txt_path);
  if (!txt) {
    out.error = std::string(TEXT_UNREADABLE) + "\n\n" + txt.error.message;
    return out;
  }
  // substr would throw for an offset past the end and silently shorten a length that is too long,
  // so both are refused beforehand.
  if (offset < 0 || length < 0 || offset + length > static_cast<std::int64_t>(txt->size())) {
    out.error = TEXT_FILE + shown(txt_path) + TEXT_SHORTER;
    return out;
  }
  out.text = txt->substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  out.ok = true;
  return out;
}

// Cuts at the first dot, so "A.B.MIX" gives "A"; a name without a dot is returned whole.
std::string owner_id(std::string_view index_name) {
  auto dot = index_name.find('.');
  return std::string(index_name.substr(0, dot));
}

std::int64_t mail_count_from_size(std::uint64_t size) {
  // The subtraction is signed, because a file shorter than the header would otherwise wrap to a
  // huge count. A partial last record is not counted.
  return (static_cast<std::int64_t>(size) - static_cast<std::int64_t>(MIXHEADER_SIZE)) /
         static_cast<std::int64_t>(MIXRECORD_SIZE);
}

std::string mail_folder(const std::string& logdir) { return fs::join(logdir, MAIL_FOLDER); }

namespace {
std::string store_file(const std::string& logdir, const std::string& id, const char* ext) {
  std::string folder = mail_folder(logdir);
  std::string name = id + ext;
  // The exact spelling wins; only when it is missing is the folder searched for a name differing
  // in case.
  if (fs::is_file(fs::join(folder, name))) return fs::join(folder, name);
  // A name holding wildcard characters is taken as it stands.
  if (name.find_first_of("*?;") == std::string::npos) {
    auto listing = fs::list(folder, name, fs::EntryKind::Files);
    for (const auto& n : listing.names)
      if (sj::equals_nocase(n, name)) return fs::join(folder, n);
  }
  // Nothing matched, so the plain path is returned and opening it is left to report the failure.
  return fs::join(folder, name);
}
}  // namespace

std::string index_path(const std::string& logdir, const std::string& id) {
  return store_file(logdir, id, MIX_EXT);
}

std::string text_path(const std::string& logdir, const std::string& id) {
  return store_file(logdir, id, TXT_EXT);
}

fs::Result<std::vector<MailOwner>> list_mail_owners(const std::string& logdir) {
  std::vector<MailOwner> owners;
  std::string folder = mail_folder(logdir);
  auto listing = fs::list(folder, std::string("*") + MIX_EXT, fs::EntryKind::Files);
  if (listing.error) return listing.error;
  for (const auto& name : listing.names) {
    if (owners.size() == MAX_OWNERS) break;
    MailOwner o;
    o.id = owner_id(name);
    auto len = fs::length(fs::join(folder, name));
    // An owner whose index length can't be read stays in the list with a count of 0.
    o.count = len ? mail_count_from_size(*len) : 0;
    if (o.count < 0) o.count = 0;
    owners.push_back(std::move(o));
  }
  return owners;
}

}  // namespace qovrim::mail
