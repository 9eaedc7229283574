/*
 * Pins down how the bytes of a file become editable text and back, and which files are offered as
 * text at all. Decoding yields the text together with a format (encoding, mark, line endings), and
 * encoding with that same format must give back the original bytes. Content that is not UTF-8
 * still decodes for display but refuses to encode. Classification looks at a sample of the bytes,
 * the name and the size, and the path form follows links first.
 */
#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowCore/Files/TextFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using Encoding = TextFormat::Encoding;
using LineEnding = TextFormat::LineEnding;

// Takes ints so that hex values and character literals can be mixed in one list without narrowing
// errors; values are expected to lie in 0 to 255.
Bytes bytes(std::initializer_list<int> values) {
    Bytes data;
    for (int value : values) {
        data.push_back(static_cast<std::uint8_t>(value));
    }
    return data;
}

TEST(TextFileTest, DecodesAndEncodesBackTheSameBytes) {
    struct Case {
        std::string name;
        Bytes data;
        std::string text;
        TextFormat format;
    };
    // Line endings are normalized to LF only when the whole text uses CR LF. One bare LF or lone
    // CR makes the format asFound and leaves the text untouched, since "a\r\nb\n" could not be
    // restored from "a\nb\n". Text with no line ending at all counts as lf.
    const Case cases[] = {
        {"empty", {}, "", TextFormat::standard()},
        {"mark alone", bytes({0xEF, 0xBB, 0xBF}), "", {Encoding::utf8, true, LineEnding::lf}},
        {"crlf", bytesOf("a\r\nb\r\n"), "a\nb\n", {Encoding::utf8, false, LineEnding::crlf}},
        {"mixed", bytesOf("a\r\nb\n"), "a\r\nb\n", {Encoding::utf8, false, LineEnding::asFound}},
        {"lone cr", bytesOf("a\rb"), "a\rb", {Encoding::utf8, false, LineEnding::asFound}},
        {"lf", bytesOf("a\nb"), "a\nb", {Encoding::utf8, false, LineEnding::lf}},
        {"trailing cr", bytesOf("a\r\nb\r"), "a\r\nb\r", {Encoding::utf8, false, LineEnding::asFound}},
        {"cr crlf", bytesOf("\r\r\n"), "\r\r\n", {Encoding::utf8, false, LineEnding::asFound}},
        {"mark and crlf", bytes({0xEF, 0xBB, 0xBF, 'x', '\r', '\n'}), "x\n", {Encoding::utf8, true, LineEnding::crlf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextFile file = TextFile::decode(c.data);
        EXPECT_EQ(file.text, c.text);
        EXPECT_EQ(file.format, c.format);
        EXPECT_EQ(file.readOnlyReason(), std::nullopt);
        // The round trip is the point of the table: opening and saving an unedited file must not
        // change a byte.
        EXPECT_EQ(TextFile::encode(file.text, file.format), c.data);
    }
    // Text edited to hold a CR LF pair is not written with a doubled CR.
    EXPECT_EQ(TextFile::encode("x\r\ny\n", {Encoding::utf8, false, LineEnding::crlf}), bytesOf("x\r\ny\r\n"));
}

TEST(TextFileTest, OtherEncodingsOpenReadOnly) {
    // A lone FF is neither valid UTF-8 nor a complete UTF-16 mark, so it is taken as Latin-1,
    // where each byte is the character of the same number.
    const TextFile latin = TextFile::decode(bytes({0xFF}));
    EXPECT_EQ(latin.text, "\u00FF");
    EXPECT_EQ(latin.format.encoding, Encoding::unknown);
    EXPECT_EQ(latin.readOnlyReason(), "This file is not UTF-8. Moorwick edits UTF-8 files only, so it is open read-only.");
    // Encoding answers none instead of writing the text as UTF-8, which would turn the one byte FF
    // into two.
    EXPECT_EQ(TextFile::encode(latin.text, latin.format), std::nullopt);

    // FE FF is the big-endian mark and is not part of the text; 00 41 is then "A".
    const TextFile big = TextFile::decode(bytes({0xFE, 0xFF, 0x00, 0x41}));
    EXPECT_EQ(big.text, "A");
    EXPECT_EQ(big.format, (TextFormat{Encoding::utf16BigEndian, true, LineEnding::lf}));
    EXPECT_FALSE(big.format.isEditable());
    EXPECT_EQ(big.readOnlyReason(),
              "This file is UTF-16 (big-endian). Moorwick edits UTF-8 files only, so it is open read-only.");

    // FF FE 00 00 is read as little-endian UTF-16 (a NUL character), and a surrogate pair decodes.
    EXPECT_EQ(TextFile::decode(bytes({0xFF, 0xFE, 0x00, 0x00})).format.encoding, Encoding::utf16LittleEndian);
    // After the mark come the units D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(TextFile::decode(bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE})).text, "\U0001F600");
    // An unpaired surrogate or an odd length is no UTF-16: it falls through to Latin-1.
    EXPECT_EQ(TextFile::decode(bytes({0xFF, 0xFE, 0x3D, 0xD8})).format.encoding, Encoding::unknown);
    // One byte is left after the mark, which is half a unit.
    EXPECT_EQ(TextFile::decode(bytes({0xFE, 0xFF, 0x00})).format.encoding, Encoding::unknown);
    // A UTF-8 mark before bytes that are not UTF-8: the mark is read as three Latin-1 characters.
    const TextFile marked = TextFile::decode(bytes({0xEF, 0xBB, 0xBF, 0xFF}));
    // The format reports no mark, because those three bytes are now part of the text.
    EXPECT_EQ(marked.format, (TextFormat{Encoding::unknown, false, LineEnding::lf}));
    EXPECT_EQ(marked.text, "\u00EF\u00BB\u00BF\u00FF");
}

TEST(FileContentKindTest, ClassifiesBySampleExtensionAndSize) {
    // The sample is the first 8000 bytes. A zero at index 7999 is the last one that counts; at
    // index 8000 it lies beyond the sample and the file stays text.
    Bytes zeroAtEnd(8000, 'a');
    zeroAtEnd[7999] = 0;
    Bytes zeroBeyond(8001, 'a');
    zeroBeyond[8000] = 0;
    // Both hold zero bytes, but only the one that starts with a UTF-16 mark is text.
    Bytes utf16 = bytes({0xFF, 0xFE, 'h', 0, 'i', 0});
    Bytes utf16Unmarked = bytes({'h', 0, 'i', 0});
    struct Case {
        Bytes prefix;
        std::string name;
        std::int64_t size;
        FileContentKind kind;
    };
    // The extension is matched without regard to case and outweighs harmless content, and only its
    // last part counts, so "archive.tar.gz" is binary. ".gz" is a name that starts with a dot and
    // has no extension. The size limit is inclusive: one byte more is tooLarge.
    const Case cases[] = {
        {zeroAtEnd, "a.txt", 8000, FileContentKind::binary},
        {zeroBeyond, "a.txt", 8001, FileContentKind::text},
        {utf16, "notes.txt", 2048, FileContentKind::text},
        {utf16Unmarked, "notes.txt", 2048, FileContentKind::binary},
        {bytesOf("hi"), "Photo.PNG", 2, FileContentKind::binary},
        {bytesOf("hi"), "archive.tar.gz", 2, FileContentKind::binary},
        {bytesOf("{}"), "data.json", FileContentKinds::openLimit, FileContentKind::text},
        {bytesOf("{}"), "data.json", FileContentKinds::openLimit + 1, FileContentKind::tooLarge},
        {bytesOf("x"), "movie.mov", 20'000'000, FileContentKind::binary},
        {bytesOf("all:"), "Makefile", 4, FileContentKind::text},
        {bytesOf("x"), ".gz", 1, FileContentKind::text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.size));
        EXPECT_EQ(FileContentKinds::classify(c.prefix, c.name, c.size), c.kind);
    }
}

TEST(FileContentKindTest, ClassifiesLocalFilesThroughLinks) {
    testing::TempDir dir;
    dir.write("notes.txt", "plain text");
    dir.write("picture.png", "looks like text");
    dir.write("empty.txt", "");
    // The link has a text name and its target has text content, so only the target's ".png" can
    // make the answer binary.
    fs::create_symlink(dir / "picture.png", dir / "link.txt");
    EXPECT_EQ(FileContentKinds::classify(dir / "notes.txt"), FileContentKind::text);
    // The link's destination is named by its own last component.
    EXPECT_EQ(FileContentKinds::classify(dir / "link.txt"), FileContentKind::binary);
    // An empty file, a folder, a missing path and a device all give none, so a caller has to
    // handle the lack of a kind as well as the kinds.
    EXPECT_EQ(FileContentKinds::classify(dir / "empty.txt"), std::nullopt);
    EXPECT_EQ(FileContentKinds::classify(dir.path()), std::nullopt);
    EXPECT_EQ(FileContentKinds::classify(dir / "missing"), std::nullopt);
    EXPECT_EQ(FileContentKinds::classify("/dev/null"), std::nullopt);
}

}  // namespace
}  // namespace kestrow
