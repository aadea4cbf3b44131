/*
 * Hashes bytes with SHA-256, parses the corpus manifest into rows, and builds shell words,
 * repeatable text and raw archive members for the tests. Sha256 carries its state from call to
 * call: update() feeds whole 64-byte blocks to block() and buffers the rest, and hex() pads
 * through that same path. The remaining helpers are free functions that keep no state between
 * calls.
 */
#include "lzh/support/lzh_testing.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lzh/format/crc16.h"
#include "support/testing.h"

namespace qovrim::lzh::test {

namespace {

constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n must stay between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
      if (s[i + 1] == 'x' && i + 3 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

Sha256::Sha256() : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::block(const std::uint8_t* p) {
  std::uint32_t w[64];
  // Words are read big-endian. The widening comes before the shift because a byte would otherwise
  // promote to int, where a shift by 24 can reach the sign bit.
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) | (std::uint32_t{p[4 * i + 2]} << 8) |
           p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the previous state, not replacing it, chains each block to those before it.
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

void Sha256::update(const std::uint8_t* data, std::size_t n) {
  total_ += n;
  while (n > 0) {
    // Whole blocks bypass the buffer only when it is empty; otherwise the buffered bytes, which
    // come earlier in the message, would be hashed out of order.
    if (used_ == 0 && n >= 64) {
      block(data);
      data += 64;
      n -= 64;
      continue;
    }
    std::size_t k = std::min(n, 64 - used_);
    std::copy(data, data + k, buf_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += k;
    data += k;
    n -= k;
    if (used_ == 64) {
      block(buf_.data());
      used_ = 0;
    }
  }
}

std::string Sha256::hex() {
  // The bit count is taken before padding, because update() adds the padding bytes to total_ too.
  // Padding also changes the state, so a second call would return a different digest.
  std::uint64_t bits = total_ * 8;
  std::uint8_t pad = 0x80;
  update(&pad, 1);
  // Zeros run until 8 bytes are left for the length. A 55-byte message needs none after the 0x80;
  // a 56-byte one fills its block and takes 56 more in the next.
  std::uint8_t zero = 0;
  while (used_ != 56) update(&zero, 1);
  std::uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(len, 8);
  char out[65];
  for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", h_[static_cast<std::size_t>(i)]);
  return std::string(out, 64);
}

std::string sha256_hex(const std::string& bytes) {
  Sha256 s;
  s.update(bytes);
  return s.hex();
}

std::vector<ManifestRow> read_manifest(const std::string& dir) {
  std::vector<ManifestRow> rows;
  std::ifstream in(dir + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    // Short or blank rows are skipped. An empty last cell yields no field, so a row with empty
    // notes has 22 fields and still passes.
    if (f.size() < 22) continue;
    ManifestRow r;
    r.archive = f[0];
    r.idx = std::stoi(f[1]);
    r.member_path = unescape(f[2]);
    r.stored_path = unescape(f[3]);
    r.type = f[4];
    r.method = f[5];
    r.level = std::stoi(f[6]);
    r.size = std::stoull(f[9]);
    r.sha256 = f[11];
    r.raw_sha256 = f[13];
    r.in_scope = f[14] == "yes";
    r.clazz = f[21];
    r.notes = f.size() > 22 ? f[22] : "";
    rows.push_back(r);
  }
  return rows;
}

std::string corpus_dir() { return qovrim::test::shared_dir() + "/lzh-corpus"; }

bool have_program(const std::string& name) {
  return qovrim::test::run("command -v " + name + " >/dev/null 2>&1") == 0;
}

// A quote inside the word closes the quoting, adds an escaped quote and reopens it: a'b becomes
// 'a'\''b'. An empty word becomes ''.
std::string shq(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string sample_text(std::size_t size, unsigned seed) {
  static const char* words[] = {"forum", "room", "message", "reply", "log", "mail", "title", "the", "a", "of",
                                "and", "NifTerm", "QOVRIM", "archive", "\x83\x5c\x83\x74\x83\x67", "\x95\x5c"};
  std::string s;
  std::uint32_t x = seed * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 16];
    s += ((x >> 8) % 11 == 0) ? "\r\n" : " ";
  }
  // The loop may overshoot, so the cut can fall inside a word, a two-byte character or a CR LF
  // pair.
  s.resize(size);
  return s;
}

// The data is copied unpacked whatever the method says, so both size fields are equal. No end mark
// is added; the caller appends the zero byte after the last member.
std::string level0_member(const std::string& name, const std::string& data, const std::string& method) {
  std::string h;
  h += method;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(static_cast<std::uint32_t>(data.size()));
  put32(static_cast<std::uint32_t>(data.size()));
  put32(0x2CCF0000u);  // 1996-06-15 00:00
  h += '\x20';
  h += '\0';
  h += static_cast<char>(name.size());
  h += name;
  std::uint16_t crc = crc16(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  h += static_cast<char>(crc & 0xFF);
  h += static_cast<char>(crc >> 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<std::uint8_t>(c);
  std::string out;
  // The size byte and checksum cover neither themselves nor the data. The header here is 22 bytes
  // plus the name, so a one-letter name gives 23, and names up to 233 bytes fit the single size
  // byte.
  out += static_cast<char>(h.size());
  out += static_cast<char>(sum & 0xFF);
  return out + h + data;
}

}  // namespace qovrim::lzh::test
