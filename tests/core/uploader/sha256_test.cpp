// SHA-256 against the test vectors of FIPS 180-4's examples and NIST's byte-oriented vectors,
// whole and fed in pieces that straddle the 64-byte blocks.

#include "CaseNames.h"
#include "uploader/Sha256.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vandrel::uploader {
namespace {

// Each row pairs a message with its known digest, and the test reaches that digest by two routes:
// HexOf on the whole message, and a Sha256 object fed through Add, closed by Finish and turned
// into text by HexText. The lengths 55, 56, 57 and 64 lie around the point where the padding needs
// another block: 55 bytes, the 0x80 byte and the 8-byte length fill exactly 64.
struct VectorRow
{
    const char* name;
    std::string message;
    const char* digest;
    friend void PrintTo(const VectorRow& row, std::ostream* os) { *os << row.name; }
};

class Sha256Vectors : public ::testing::TestWithParam<VectorRow>
{};

TEST_P(Sha256Vectors, WholeAndInPieces)
{
    const VectorRow& row = GetParam();
    EXPECT_EQ(Sha256::HexOf(row.message), row.digest);
    // Pieces of 63, 64 and 65 bytes end just before, at and just after a block's end, so a block
    // is completed by a later call, by one call alone, or overrun within a call.
    for (const std::size_t piece : {1, 3, 55, 63, 64, 65}) {
        Sha256 hash;
        // substr cuts the last piece to what is left: 57 bytes in pieces of 55 go in as 55 and 2.
        // An empty message skips the loop, so Finish runs with no Add before it.
        for (std::size_t at = 0; at < row.message.size(); at += piece)
            hash.Add(std::string_view(row.message).substr(at, piece));
        EXPECT_EQ(Sha256::HexText(hash.Finish()), row.digest) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Nist, Sha256Vectors,
    ::testing::Values(
        VectorRow{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        VectorRow{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        VectorRow{"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        VectorRow{"896 bits",
                  "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                  "klmnopqrlmnopqrsmnopqrstnopqrstu",
                  "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        VectorRow{"one byte bd", "\xbd",
                  "68325720aabd7c82f30f554b313d0570c95accbb7dc4b5aae11204c08ffe732b"},
        VectorRow{"four bytes", "\xc9\x8c\x8e\x55",
                  "7abc22c0ae5af26ce93dbb94433a0e0b2e119d014f8e7f65bd56c61ccccd9504"},
        VectorRow{"55 zero bytes", std::string(55, '\0'),
                  "02779466cdec163811d078815c633f21901413081449002f24aa3e80f0b88ef7"},
        VectorRow{"56 zero bytes", std::string(56, '\0'),
                  "d4817aa5497628e7c77e6b606107042bbba3130888c5f47a375e6179be789fbb"},
        VectorRow{"57 zero bytes", std::string(57, '\0'),
                  "65a16cb7861335d5ace3c60718b5052e44660726da4cd13bb745381b235a1785"},
        VectorRow{"64 zero bytes", std::string(64, '\0'),
                  "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b"},
        VectorRow{"a million a", std::string(1'000'000, 'a'),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    test::RowName{});

} // namespace
} // namespace vandrel::uploader
