/*
 * Signs text with throwaway keys and checks two layers: the bare signature check, then the feed
 * reader built on it. The reader's refusals are told apart by their exact message, so a change of
 * wording there breaks these tests. Bodies meant to fail on content are signed with the right key,
 * otherwise the signature refusal would hide the one under test.
 */
#include "KestrowCore/Updates/UpdateFeed.h"

#include "KestrowCore/Updates/UpdateError.h"
#include "KestrowCore/Updates/UpdateSignature.h"
#include "tests/KestrowCore/Updates/UpdateFixtures.h"


#include <gtest/gtest.h>


namespace kestrow {
namespace {

using testing::TestKey;

const std::string goodFeed =
    R"({"version":"1.4","build":14,"archive":"https://127.0.0.1:8443/Moorwick-14.tar.gz","size":1000,"signature":"c2ln"})";

TEST(UpdateSignature, OnlyTheKeysSignatureOfTheseBytesMatches) {
    const TestKey key, other;
    const std::string signature = key.sign("bytes");
    EXPECT_TRUE(UpdateSignature::verifies("bytes", signature, key.publicKey()));
    EXPECT_FALSE(UpdateSignature::verifies("bytez", signature, key.publicKey()));
    EXPECT_FALSE(UpdateSignature::verifies("bytes", signature, other.publicKey()));
    // An empty or cut signature, or an unusable key, has to give false; an exception here would
    // fail the test too.
    EXPECT_FALSE(UpdateSignature::verifies("bytes", "", key.publicKey()));
    EXPECT_FALSE(UpdateSignature::verifies("bytes", signature, "bm90IGEga2V5"));
    EXPECT_FALSE(UpdateSignature::verifies("bytes", signature.substr(4), key.publicKey()));
}

// The signature is checked before the feed is read: a feed that does not parse but is not
// signed is refused for its signature; a signed one for its form.
TEST(UpdateFeed, IsReadOnlyWhenSignedAndWellFormed) {
    const TestKey key, other;
    const UpdateFeed feed = UpdateFeed::read(goodFeed, key.sign(goodFeed), key.publicKey());
    EXPECT_EQ(feed, (UpdateFeed{"1.4", 14, "https://127.0.0.1:8443/Moorwick-14.tar.gz", 1000, "c2ln"}));

    // Turns the outcome into text: the error's message, or "read" if the feed was accepted, which
    // equals no expected message. Exceptions of another type pass through and fail the test.
    const auto refusal = [&](const std::string& body, const std::string& signature) -> std::string {
        try {
            UpdateFeed::read(body, signature, key.publicKey());
        } catch (const UpdateError& error) {
            return error.what();
        }
        return "read";
    };
    EXPECT_EQ(refusal(goodFeed, other.sign(goodFeed)),
              "The update feed’s signature does not match, so Moorwick did not read it.");
    EXPECT_EQ(refusal("{not json", other.sign("{not json")),
              "The update feed’s signature does not match, so Moorwick did not read it.");
    struct Case {
        std::string body, refusal;
    };
    // Sizes 0 and 999999999999 are both refused while 1000 is read above, so the upper limit lies
    // somewhere between; its exact value is not pinned here. A quoted "14" shows that build is not
    // converted from a string.
    const Case cases[] = {
        {"{not json", "The update feed is not a JSON object."},
        {R"({"version":"1.4","build":14,"archive":"http://host/a.tar.gz","size":10,"signature":"s"})",
         "The update feed offers an archive that is not on https."},
        {R"({"version":"1.4","build":14,"archive":"https://h/a","size":0,"signature":"s"})",
         "The update feed gives the archive no sensible size."},
        {R"({"version":"1.4","build":14,"archive":"https://h/a","size":999999999999,"signature":"s"})",
         "The update feed gives the archive no sensible size."},
        {R"({"version":"1.4","build":"14","archive":"https://h/a","size":10,"signature":"s"})",
         "The update feed’s “build” is not a whole number."},
        {R"({"version":"1.4","build":14,"size":10,"signature":"s"})", "The update feed has no “archive”."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.body, key.sign(c.body)), c.refusal) << c.body;
}

}  // namespace
}  // namespace kestrow
