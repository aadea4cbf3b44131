// CRC-16 of LZH members and level-2/3 headers (polynomial 0x8005, reflected,
// initial value 0: the "ARC" CRC that every LHA archiver uses).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qovrim::lzh {

// Continues `crc` over n bytes; start with 0.
std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* data, std::size_t n);
inline std::uint16_t crc16(const std::uint8_t* data, std::size_t n) { return crc16_update(0, data, n); }

}  // namespace qovrim::lzh
