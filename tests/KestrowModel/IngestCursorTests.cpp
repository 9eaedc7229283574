/*
 * Checks that stored cursors survive encoding and decoding, and that malformed bytes decode to no
 * value and not to an exception. The ingest cursor and the index cursor have decoders of their
 * own, while encodedCursor accepts either.
 */
#include "KestrowModel/IngestCursor.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrow {
namespace {

TEST(IngestCursorTests, AStoredCursorReadsBackAndAMalformedOneReadsAsNone) {
    // The quarter second has an exact binary form, so a plain equality check can show that the
    // fraction is kept.
    const IngestCursor cursor{.inode = 7, .size = 120, .modifiedAt = dateFromSecondsSince1970(1'700'000'000.25),
                              .offset = 100, .partialLine = bytesOf("half"), .state = bytesOf("{}")};
    EXPECT_EQ(decodedIngestCursor(encodedCursor(cursor)), cursor);

    // The fields stand without their braces so that a state can be appended to them.
    const std::string good = R"("inode":7,"size":120,"modifiedAt":1.0,"offset":100,"partialLine":"aGFsZg==")";
    struct Case {
        const char* what;
        std::string text;
    };
    // Past the first two, each text is an object with one fault: a field of the wrong form, out of
    // range or left out.
    const Case malformed[] = {
        {"not JSON", "{"},
        {"not an object", "[1]"},
        {"a negative inode", R"({"inode":-1,"size":1,"modifiedAt":1.0,"offset":0,"partialLine":""})"},
        {"a size that is not whole", R"({"inode":1,"size":1.5,"modifiedAt":1.0,"offset":0,"partialLine":""})"},
        {"a date no date can hold", R"({"inode":1,"size":1,"modifiedAt":1e30,"offset":0,"partialLine":""})"},
        {"a missing offset", R"({"inode":1,"size":1,"modifiedAt":1.0,"partialLine":""})"},
        {"bytes that are not base64", R"({"inode":1,"size":1,"modifiedAt":1.0,"offset":0,"partialLine":"%%"})"},
        {"a state that is no text", "{" + good + R"(,"state":5})"},
    };
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodedIngestCursor(bytesOf(c.text)), std::nullopt);
    }
    // The same fields with a null state are accepted, so the refusal of the state 5 above is due
    // to the state alone.
    EXPECT_TRUE(decodedIngestCursor(bytesOf("{" + good + R"(,"state":null})")));

    // 1e300 is a valid JSON number but lies beyond what a date can hold; it has to be refused
    // before it is converted.
    EXPECT_EQ(decodedIndexCursor(bytesOf(R"({"watermark":1e300})")), std::nullopt);
    EXPECT_EQ(decodedIndexCursor(bytesOf(R"({"watermark":"soon"})")), std::nullopt);
    const IndexCursor index{.watermark = dateFromSecondsSince1970(1'700'000'000), .state = std::nullopt};
    EXPECT_EQ(decodedIndexCursor(encodedCursor(index)), index);
}

}  // namespace
}  // namespace kestrow
