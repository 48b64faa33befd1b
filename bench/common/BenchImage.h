#pragma once

#include "upload/HexImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel::bench {

inline constexpr int kRecordBytes = 16;

// The benchmarks' firmware: `kib` KiB of data in 16-byte records at consecutive addresses, the
// same pseudo-random bytes on every run, and the end record.
inline std::vector<std::string> MakeImage(int kib)
{
    std::vector<std::string> lines;
    std::uint32_t seed = 12345;
    const int records = kib * 1024 / kRecordBytes;
    for (int r = 0; r < records; ++r) {
        std::vector<std::uint8_t> data;
        for (int k = 0; k < kRecordBytes; ++k) {
            seed = seed * 1103515245u + 12345u;
            data.push_back(static_cast<std::uint8_t>(seed >> 16));
        }
        lines.push_back(HexRecord::DataLine(static_cast<std::uint16_t>(r * kRecordBytes), data));
    }
    lines.emplace_back(kEndRecord);
    return lines;
}

} // namespace vandrel::bench
