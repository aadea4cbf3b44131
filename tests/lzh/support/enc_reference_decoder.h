// A small, strict decoder of the -lh5-/-lh6-/-lh7- stream used to check the
// compressor on its own: every tree must be complete, no match may reach
// before the start of the data or past its end, and nothing but padding may
// follow the last code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qovrim::lzh::test {

// Decodes `packed` into `original_size` bytes; nullopt with a reason in
// `error` when the stream is malformed.
std::optional<std::string> enc_reference_decode(int dictionary_bits, const std::string& packed,
                                                std::uint64_t original_size, std::string* error = nullptr);

// A level-0 LZH archive holding one member with the given method ("-lh5-",
// ...), packed bytes and original data (for the CRC-16 and size fields).
std::string enc_single_member_archive(const std::string& method, const std::string& name,
                                      const std::string& packed, const std::string& original);

std::uint16_t enc_crc16(const std::string& data);

}  // namespace qovrim::lzh::test
