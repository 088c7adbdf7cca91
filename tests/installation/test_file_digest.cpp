// SHA-256 against the standard's test vectors, across the padding boundaries and block sizes, and
// of a file read in blocks.
#include <gtest/gtest.h>

#include "installation/file_digest.h"
#include "support/scratch_dir.h"

namespace talmirone::installation {
namespace {

TEST(Sha256, KnownVectorsAndBoundaries) {
    struct Case {
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits into the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size() << " bytes";

    // Fed in uneven pieces, the hash is the same as in one piece.
    const std::string text(200, 'x');
    Sha256 pieces;
    for (std::size_t at = 0, step = 1; at < text.size(); at += step, step = step % 70 + 13)
        pieces.update(text.data() + at, std::min(step, text.size() - at));
    EXPECT_EQ(pieces.hex_digest(), sha256_hex(text));
}

TEST(Sha256, FileDigestReadsInBlocksAndRefusesWhatIsNoFile) {
    test::ScratchDir dir("digest");
    const std::string bytes(150000, '\x7f');
    test::write_file_bytes(dir / "f.bin", bytes);
    const auto digest = digest_file(dir / "f.bin");
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, bytes.size());
    EXPECT_EQ(digest->sha256, sha256_hex(bytes));
    EXPECT_FALSE(digest_file(dir / "missing"));
    EXPECT_FALSE(digest_file(dir.path()));  // a folder
}

}  // namespace
}  // namespace talmirone::installation
