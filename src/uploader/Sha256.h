#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel::uploader {

// SHA-256 (FIPS 180-4), for naming an image by its bytes in the production record: small
// enough to carry, so that the program needs no crypto library for it. Fed in pieces or at once.
class Sha256
{
public:
    Sha256();

    void Add(std::string_view bytes);
    // The digest of everything added; the object is done with after it.
    std::array<std::uint8_t, 32> Finish();

    // The digest of `bytes` in 64 lower-case hex digits, as sha256sum prints it.
    static std::string HexOf(std::string_view bytes);
    static std::string HexText(const std::array<std::uint8_t, 32>& digest);

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

} // namespace vandrel::uploader
