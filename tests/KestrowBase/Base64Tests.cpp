/*
 * Holds the strict base64 reader and writer to fixed vectors, to round trips over the byte values
 * and to a list of texts that must be refused. The reader that skips whitespace is then given
 * wrapped text, and the line writer is compared with the output of the system's own program, run
 * through the shell on temporary files.
 */
#include "KestrowBase/Base64.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrow {

TEST(Base64Tests, KnownVectorsBothWays) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    // The last vector reaches the two signs of the alphabet: the bits of FB FF split into 62, 63
    // and 60, which are written as +, / and 8, with one = as padding.
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(plain), encoded);
        EXPECT_EQ(base64::decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64Tests, EveryByteValueRoundTrips) {
    Bytes all;
    for (int value = 0; value < 256; ++value) all.push_back(static_cast<std::uint8_t>(value));
    // Steps of 37 give the lengths 0, 37, 74 up to 222, whose remainders by 3 run 0, 1, 2 in turn,
    // so each padding case occurs. The full 256 bytes are not among them and are checked after the
    // loop.
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(base64::decode(base64::encode(part)), part);
    }
    EXPECT_EQ(base64::decode(base64::encode(all)), all);
}

TEST(Base64Tests, StrictDecodingRejectsMalformedText) {
    const std::string_view malformed[] = {
        "Zg",          // padding missing
        "Zg=",         // padding cut short
        "Zg===",       // too much padding
        "Z===",        // a lone character
        "====",        // padding alone
        "=Zg=",        // padding at the start
        "Zg==Zg==",    // padding in the middle
        "Zm9v\nYg==",  // a line break
        "Zm9vYg==\n",  // a final line feed
        " Zm9v",       // a space
        "Zm-v",        // the URL alphabet
        "Zm_v",
        "Zm9v\xff\xff\xff\xff",
        std::string_view("Zm9\0", 4),
    };
    // The last entry was built with an explicit length of 4. From the literal alone it would stop
    // before the zero byte and be refused as a short text instead.
    for (std::string_view text : malformed) {
        EXPECT_FALSE(base64::decode(text)) << text;
    }
    EXPECT_EQ(base64::decode(""), Bytes{});
}

TEST(Base64Tests, DecodingIgnoringWhitespaceReadsWrappedLinesButNotBadText) {
    EXPECT_EQ(base64::decodeIgnoringWhitespace("Zm9v\r\nYmFy\n"), bytesOf("foobar"));
    EXPECT_EQ(base64::decodeIgnoringWhitespace(" Zm9v\tYg==\n"), bytesOf("foob"));
    EXPECT_EQ(base64::decodeIgnoringWhitespace("\n"), Bytes{});
    // Dropping whitespace loosens nothing else: the group after the line break still needs its
    // padding.
    EXPECT_FALSE(base64::decodeIgnoringWhitespace("Zm9v\nYg"));
    EXPECT_FALSE(base64::decodeIgnoringWhitespace("Zm9v\nY*=="));
}

// The machines decode what encodeInLines writes with their own `base64`; the shape must match.
TEST(Base64Tests, LinesMatchTheSystemBase64Tool) {
    testing::TempDir folder;
    Bytes bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    // 57 bytes encode to 76 characters, exactly one line of the tool, and 58 bytes begin a second
    // line.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{57}, std::size_t{58}, std::size_t{1000}}) {
        const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const auto input = folder.write("input", stringOf(part));
        const auto output = folder / "output";
        ASSERT_EQ(std::system(("base64 < '" + input.string() + "' > '" + output.string() + "'").c_str()), 0)
            << "the base64 program is needed for this test";
        std::stringstream written;
        written << std::ifstream(output).rdbuf();

        const std::string lines = base64::encodeInLines(part);
        // The tool ends its last line with a line feed and encodeInLines does not, so one is
        // added; for empty input the tool writes nothing.
        EXPECT_EQ(length == 0 ? lines : lines + "\n", written.str()) << length;
        EXPECT_EQ(base64::decodeIgnoringWhitespace(lines), part);
    }
}

}  // namespace kestrow
