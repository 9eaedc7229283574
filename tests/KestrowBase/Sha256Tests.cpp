/*
 * Checks SHA-256 digests against known answers and against each other. The same input goes through
 * the text, byte and raw digest entry points, and then through one incremental object fed in two
 * pieces. That object is reused throughout, so every finish must leave it ready for a new message.
 */
#include "KestrowBase/Sha256.h"

#include "KestrowBase/Bytes.h"

#include <gtest/gtest.h>

namespace kestrow {

TEST(Sha256Tests, KnownVectors) {
    const std::pair<std::string, std::string_view> vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, hex] : vectors) {
        EXPECT_EQ(Sha256::hexDigest(input), hex) << input.size();
        EXPECT_EQ(Sha256::hexDigest(bytesOf(input)), hex);
        EXPECT_EQ(hexText(Sha256::digest(input)), hex);
    }
}

TEST(Sha256Tests, IncrementalUpdatesMatchOneShotAndFinishStartsOver) {
    const std::string input = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const Sha256::Digest expected = Sha256::digest(input);
    Sha256 sha;
    // Splits 0 to 56 include both ends, where one of the two updates is empty. State left over
    // from one round would spoil the next.
    for (std::size_t split = 0; split <= input.size(); ++split) {
        sha.update(std::string_view(input).substr(0, split));
        sha.update(bytesOf(input.substr(split)));
        ASSERT_EQ(sha.finish(), expected) << split;
    }
    sha.update("abc");
    EXPECT_EQ(sha.finish()[0], 0xba);
    // Nothing was added since the previous finish, so this is the digest of no input and not that
    // of "abc" again.
    EXPECT_EQ(hexText(sha.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace kestrow
