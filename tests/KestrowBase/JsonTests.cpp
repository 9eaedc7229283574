/*
 * Pins down how the JSON layer reads and writes text, mostly by holding it against nlohmann's own
 * parser on the same input. Strict parsing, mending of ill-formed text, keeping only named
 * members, cutting long strings and reading inside a padded buffer each get a table of texts,
 * refused ones included. The member readers are tried on one shared record, in their optional,
 * strict and required forms. Texts once found by fuzzing are read again beside the tables.
 */
#include "KestrowBase/Json.h"
#include "KestrowBase/JsonCutStrings.h"
#include "KestrowBase/JsonPaddedText.h"
#include "KestrowBase/Utf8Prefix.h"
#include "KestrowBase/JsonNesting.h"
#include "fuzz/JsonSameKinds.h"
#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kestrow {

namespace {

// Built by nlohmann directly, so the reader tests do not rest on json::parse. The numbers sit at
// the edges of the integer readers: 2.0 is a double with a whole value, 18446744073709551615 fits
// only an unsigned 64-bit integer, and 1e300 is whole but far beyond any integer.
const Json record = Json::parse(R"({
    "s": "text", "i": 3, "whole": 2.0, "f": 1.5, "neg": -5, "big": 18446744073709551615,
    "huge": 1e300, "b": true, "n": null, "o": {"k": 1}, "a": [1, 2]
})");

using fuzzing::sameKinds;

// Turns a throwing read into text that can be compared. Another type of exception passes through
// and fails the test, and a read that does not throw gives "no error", which matches none of the
// expected messages.
std::string errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const json::JsonError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(JsonTests, ParseRefusesTextNestedDeeperThanTheBound) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // The bound itself is accepted and one level more is refused, so a change of the limit by one
    // in either direction shows.
    EXPECT_TRUE(json::parse(nested(json::maximumNesting, '[', ']')));
    EXPECT_FALSE(json::parse(nested(json::maximumNesting + 1, '[', ']')));
    EXPECT_FALSE(json::parse(nested(100000, '[', ']')));
    std::string objects;
    // Counting from 0 up to and including the bound opens one object too many. The closing braces
    // match that number, so the text is well formed and only its depth can have it refused.
    for (std::size_t level = 0; level <= json::maximumNesting; ++level) objects += "{\"a\":";
    objects += "1" + std::string(json::maximumNesting + 1, '}');
    EXPECT_FALSE(json::parse(objects));
    // Brackets inside strings, escaped quotes included, are text and do not nest.
    const std::string inString = "[\"" + std::string(100000, '[') + "\\\"" + std::string(100000, '{') + "\"]";
    EXPECT_TRUE(json::parse(inString));
}

TEST(JsonTests, ParseAnswersNoneForAnythingButOneCompleteValue) {
    EXPECT_EQ(json::parse(R"({"a":[1,"x"]})"), Json::parse(R"({"a":[1,"x"]})"));
    EXPECT_EQ(json::parse("42"), Json(42));

    // The last text holds a NUL byte, so its length of 7 is given: without it the view would stop
    // at the NUL and test an unfinished object instead.
    const std::string_view malformed[] = {
        "", " ", "{", R"({"a":1,})", "[1 2]", R"({"a":1} x)", R"({"a":1}{"b":2})", "nul", "'a'", "{a:1}",
        "NaN", "01", "\"\xff\"", "\"a\nb\"", "// note\n{}", std::string_view("{\"a\":\0}", 7),
    };
    for (std::string_view text : malformed) {
        EXPECT_FALSE(json::parse(text)) << text;
    }
}

// simdjson reads what it can and nlohmann the rest: either way a text reads as nlohmann alone
// reads it, to the kind of each number (unsigned, signed or double).
TEST(JsonTests, ParseReadsEveryTextAsNlohmannDoes) {
    // Readable and malformed texts are mixed, because the reference decides which is which. The
    // integers straddle the limits: 18446744073709551615 still fits an unsigned 64-bit integer,
    // while 18446744073709551616 and -9223372036854775809 fit no 64-bit integer and become
    // doubles.
    const std::string_view texts[] = {
        R"({"u":5,"s":-5,"z":0,"nz":-0,"d":5.0,"e":1e2,"E":-1E-2,"f":0.1,"max":18446744073709551615})",
        R"({"min":-9223372036854775808,"below":-9223372036854775809,"above":18446744073709551616})",
        R"({"tiny":1e-400,"inf":1e400,"long":123456789012345678901234567890.5})",
        R"({"esc":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00","raw":"é€😀","k\u0065y":1})",
        R"({"a":1,"a":2,"b":{"c":[],"c":{}}})",
        R"([true,false,null,[],{},[[[{"x":[null]}]]]])",
        " \t\r\n{ \"a\" : [ 1 , 2 ] } \r\n",
        "\xEF\xBB\xBF{\"bom\":1}",
        R"("a lone string")", "17", "-0", "true", "null",
        R"({"a":[1,,2]})", R"({"a":tru})", R"({"a":truex})", R"({"a":nul})", R"({"a":1.})", R"({"a":.5})",
        R"({"a":+1})", R"({"a":0x10})", R"({"a":"\x41"})", R"({"a":"\u12"})", R"({"a":"\ud800"})",
        R"({"a":"\udc00"})", R"({"a":1}})", R"([1]])", R"({"a":1} {"b":2})", "{\"a\":\"\x01\"}", "{\"a\":1}\x01",
        "{\"\xff\":1}", "[\"\xc3\"]", "[\"\xed\xa0\x80\"]", "{\"a\":1,}", "[1,]", "{,}", "{\"a\" 1}", "{1:2}",
    };
    for (const std::string_view text : texts) {
        SCOPED_TRACE(text);
        // The false turns exceptions off, so a refused text gives a discarded value. That differs
        // from the text "null", which is a value and must come back as one.
        const Json reference = Json::parse(text.begin(), text.end(), nullptr, false);
        const std::optional<Json> value = json::parse(text);
        ASSERT_EQ(value.has_value(), !reference.is_discarded());
        if (!value) continue;
        // Equality alone would not do: nlohmann holds 5 and 5.0 to be equal, so a number read as
        // the wrong kind would pass.
        EXPECT_TRUE(sameKinds(*value, reference)) << value->dump() << " against " << reference.dump();
    }
}

// Numbers with more significant digits than 64 bits hold read correctly rounded, to the bit, as
// std::from_chars (and strtod, which nlohmann uses) reads them. simdjson's own conversion reads
// many of those below one from a wrapped mantissa; a random sweep of such mantissas covers what
// the table misses.
TEST(JsonTests, ParseReadsLongMantissasCorrectlyRounded) {
    // Twenty digits are where a 64-bit mantissa can overflow. The digits 18446744073709551615 are
    // the largest that fit, 18446744073709551616 would wrap to 0, and 22222222222222222222 would
    // wrap to 3775478148512670606.
    std::vector<std::string> numbers{
        "0.22222222222222222222", "0.010000000000000000000001", "-0.22222222222222222222", "0.99999999999999999999",
        "0.18446744073709551616", "0.18446744073709551615", "0.1844674407370955161", "0.12345678901234567890123456789",
        "-0.000123456789012345678901", "0.00000000000000000000012345678901234567890", "0.22222222222222222222e10",
        "0.22222222222222222222E-300", "-0.33333333333333333333e+5", "1.2222222222222222222222", "12345678901234567890.5",
        "0.10000000000000000000", "-0.0", "0.0000000000000000000000", "0.1", "-1.5e-3",
    };
    // The constant seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 random(81);
    for (int index = 0; index < 300; ++index) {
        std::string number = index % 2 ? "-0." : "0.";
        number += std::string(random() % 4, '0');
        // Draws 20 to 39 digits, after up to three zeros. Odd indices are negative, and every
        // third number also gets an exponent from -20 to 19, which keeps it well inside a double's
        // range.
        for (std::size_t digits = 20 + random() % 20; digits-- > 0;) number += static_cast<char>('0' + random() % 10);
        if (index % 3 == 0) number += "e" + std::to_string(static_cast<int>(random() % 40) - 20);
        numbers.push_back(std::move(number));
    }
    for (const std::string& number : numbers) {
        SCOPED_TRACE(number);
        double expected = 0;
        // Makes sure from_chars took the number; on an error the expected value would stay 0 and
        // the comparison would mean nothing.
        ASSERT_EQ(std::from_chars(number.data(), number.data() + number.size(), expected).ec, std::errc());
        // The number is tried alone in an array, as a member and between two other elements, since
        // what follows it in the text differs each time.
        for (const std::string& text : {"[" + number + "]", "{\"n\":" + number + "}", "[1," + number + ",2]"}) {
            const std::optional<Json> value = json::parse(text);
            ASSERT_TRUE(value) << text;
            // An array of one element holds the number at 0, the array of three holds it at 1, and
            // the object holds it under "n".
            const Json& read = value->is_array() ? (*value)[value->size() == 1 ? 0 : 1] : (*value)["n"];
            ASSERT_TRUE(read.is_number_float()) << text;
            // Comparing bits catches an error in the last place and also a lost sign, which ==
            // would miss because -0.0 equals 0.0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(read.get<double>()), std::bit_cast<std::uint64_t>(expected))
                << text << " reads " << fmt::format("{:.17g}", read.get<double>()) << ", not " << fmt::format("{:.17g}", expected);
            EXPECT_TRUE(sameKinds(*value, Json::parse(text))) << text;
        }
    }
    const std::string finding = testing::fuzzFinding("fuzz_json", "zero-point-twenty-digits-reads-wrong");
    // This comparison is exact; the EXPECT_DOUBLE_EQ after it allows a few units in the last place
    // and only shows which value is meant.
    EXPECT_EQ(json::parse(finding), Json::parse(finding));
    EXPECT_DOUBLE_EQ(json::parse(finding)->at("").get<double>(), 0.22222222222222222222);
}

// A zero's sign is kept: -0.0 is no 0.0 to a reader that divides by it or writes it back.
TEST(JsonTests, ParseKeepsTheSignOfAZero) {
    // The exponent makes -0e3 a double although it has no decimal point, so its sign must survive
    // too.
    const auto value = json::parse(R"({"a":-0.0,"b":0.0,"c":-0e3})");
    ASSERT_TRUE(value);
    EXPECT_TRUE(std::signbit(value->at("a").get<double>()));
    EXPECT_FALSE(std::signbit(value->at("b").get<double>()));
    EXPECT_TRUE(std::signbit(value->at("c").get<double>()));
    // The comparison helper must itself tell the two zeros apart, or the tests that rely on it
    // would let a lost sign through.
    EXPECT_FALSE(sameKinds(Json(-0.0), Json(0.0)));
    // An integer zero has no sign to keep: read as nlohmann reads it, written "0", the same value
    // read back.
    const std::string integerZero = testing::fuzzFinding("fuzz_json", "minus-zero-is-written-back-as-an-unsigned-zero");
    const auto zero = json::parse(integerZero);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(sameKinds(*zero, Json::parse(integerZero)));
    EXPECT_EQ(json::compactText(*zero), "0");
    // Compared with == on purpose: the text "0" has no minus, so the zero may come back as another
    // integer kind, which == accepts.
    EXPECT_EQ(json::parse(json::compactText(*zero)), zero);
}

// A reader that names its members has only those built, but the whole line is read: a fault in
// a member left out refuses the line as the whole reading would.
TEST(JsonTests, ParseMendingMembersKeepsTheNamedMembersOfAWholeReading) {
    const std::array<std::string_view, 2> members{"type", "message"};
    struct Case {
        std::string line;
        std::optional<std::string> kept;  // the compact text of what is kept
    };
    // No value means the line is refused, while "{}" means it was read and held none of the named
    // members. A name matches after its escapes are decoded, the last of two equal names wins, and
    // ill-formed bytes are mended in a kept member and tolerated in one left out. The expected
    // texts list members in sorted order, as compactText writes them.
    const Case cases[] = {
        {R"({"type":"user","message":{"content":"hi"},"other":[1,{"x":2}]})",
         R"({"message":{"content":"hi"},"type":"user"})"},
        {R"({"other":1})", "{}"},
        {R"({"type":"a","type":"b"})", R"({"type":"b"})"},
        {R"({"t\u0079pe":"escaped key"})", R"({"type":"escaped key"})"},
        {R"({"type":"user","other":[1,,2]})", std::nullopt},
        {R"({"type":"user","other":"\x"})", std::nullopt},
        {R"({"type":"user"} trailing)", std::nullopt},
        {R"({"type":"user","other":18446744073709551616})", R"({"type":"user"})"},
        {"{\"type\":\"a\xff\",\"other\":\"\xfe\"}", "{\"type\":\"a\xEF\xBF\xBD\"}"},
        {R"([{"type":"an array is kept whole"}])", R"([{"type":"an array is kept whole"}])"},
        {R"("text")", R"("text")"},
        // A text simdjson leaves to nlohmann to decide.
        {testing::fuzzFinding("fuzz_json", "member-named-twice-reads-as-null-when-nlohmann-decides"), R"({"type":"x"})"},
    };
    // A list that names a member twice keeps the same as naming it once.
    const std::array<std::string_view, 3> twice{"type", "message", "type"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const std::span<const std::string_view> named : {std::span<const std::string_view>(members),
                                                              std::span<const std::string_view>(twice)}) {
            const std::optional<Json> value = json::parseMendingMembers(c.line, named);
            // Stops this test on a mismatch, so the expected text is looked into below only when
            // there is one.
            ASSERT_EQ(value.has_value(), c.kept.has_value());
            if (value) {
                EXPECT_EQ(json::compactText(*value), *c.kept);
            }
        }
    }
    // The brackets alone would be just within the bound; the object around them adds the one level
    // that breaks it.
    const std::string deep = R"({"type":"user","other":)" + std::string(json::maximumNesting, '[') +
                             std::string(json::maximumNesting, ']') + "}";
    EXPECT_FALSE(json::parseMendingMembers(deep, members)) << "a member left out nests too deeply";
}

// The members named for later are built on the lines the reader asks for, and otherwise read
// as the others left out are: a line keeps exactly what naming them with the members would keep,
// or naming the members alone.
TEST(JsonTests, ParseMendingMembersBuildsTheLaterMembersOnlyWhereAsked) {
    const std::array<std::string_view, 2> members{"type", "id"};
    const std::array<std::string_view, 1> later{"message"};
    const std::array<std::string_view, 3> together{"type", "id", "message"};
    // The lines vary what could upset a late decision: "message" before "type", "message" given
    // twice or with an escaped name, a scalar in place of an object, and faults inside it or after
    // it. In the second line the type that decides is not known yet when "message" begins.
    const std::string lines[] = {
        R"({"type":"user","message":{"content":[{"text":"a \"}\" brace"},{"n":1.5e3}]},"id":7})",
        R"({"message" : { "a" : [ 1 , 2 ] } , "type" : "user" })",
        R"({"type":"user","message":[1,{"x":null}]})",
        R"({"type":"user","message":"a scalar"})",
        R"({"type":"user","message":null})",
        R"({"type":"user","message":{"first":1},"message":{"second":2}})",
        R"({"type":"user","message":{"first":1},"message":3})",
        R"({"type":"user","m\u0065ssage":{"escaped":"key"}})",
        R"({"type":"user","message":{"a":18446744073709551616}})",
        R"({"type":"user","message":{"a":1},"other":[1,,2]})",
        R"({"type":"user","message":{"a":[1,,2]}})",
        R"({"type":"user","message":{"a":"\x"}})",
        "{\"type\":\"user\",\"message\":{\"c\":\"a\xff\"}}",
        R"({"type":"user","message":{"a":1}} trailing)",
        R"({"type":"assistant","message":{"a":1}})",
        R"({"message":{"a":1}})",
        R"([{"type":"user","message":{"a":1}}])",
        testing::fuzzFinding("fuzz_json", "member-named-twice-reads-as-null-when-nlohmann-decides"),
        R"({"type":"user","message":)" + std::string(json::maximumNesting, '[') + std::string(json::maximumNesting, ']') + "}",
    };
    // Asked of the members kept without the later ones.
    std::vector<Json> asked;
    // Stands in for a reader's question and notes each value it was asked about, so that the loop
    // can check what had been built by then.
    const auto ofUsers = [&](const Json& kept) {
        asked.push_back(kept);
        return json::optionalString(kept, "type") == "user";
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        asked.clear();
        // The same line is read three ways: with the later member on demand, with it named from
        // the start, and without it. The last two serve as the references for the first.
        const std::optional<Json> value = json::parseMendingMembers(line, members, later, ofUsers);
        const std::optional<Json> withLater = json::parseMendingMembers(line, together);
        const std::optional<Json> without = json::parseMendingMembers(line, members);
        // Whether a line is refused must not depend on which members are built, so a fault inside
        // "message" counts even where nobody asks for it.
        ASSERT_EQ(value.has_value(), without.has_value());
        ASSERT_EQ(withLater.has_value(), without.has_value());
        if (!value) continue;
        const bool object = without->is_object();
        // Works out the right answer apart from the callback. A line of type "assistant" must
        // equal the reading without "message", a line of type "user" the one with it.
        const bool wanted = object && json::optionalString(*without, "type") == "user";
        EXPECT_EQ(json::compactText(*value), json::compactText(wanted ? *withLater : *without));
        // The question is put before the later members are added, so a predicate cannot rely on
        // finding them.
        for (const Json& kept : asked) EXPECT_FALSE(kept.contains("message"));
        if (!object) {
            EXPECT_TRUE(asked.empty()) << "a value that is no object is kept whole, without asking";
        }
    }
}

// A stray byte or a lone surrogate in an agent's line keeps its record: the text reads with
// U+FFFD in its place and stays valid UTF-8; what is no JSON for another reason stays none.
TEST(JsonTests, ParseMendingReadsIllFormedTextAsReplacementCharacters) {
    struct Case {
        std::string line;
        std::optional<std::string> prompt;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    const Case cases[] = {
        {R"({"p":"fine é"})", "fine é"},
        {"{\"p\":\"a\xff" "b\"}", "a" + replacement + "b"},
        {"{\"p\":\"cut \xE2\x82\"}", "cut " + replacement},
        {R"({"p":"lone \ud800 high"})", "lone " + replacement + " high"},
        {R"({"p":"lone \udc00 low"})", "lone " + replacement + " low"},
        {R"({"p":"high at end \ud800"})", "high at end " + replacement},
        {R"({"p":"\ud800\u0041"})", replacement + "A"},
        {R"({"p":"pair \ud83d\ude00"})", "pair \xF0\x9F\x98\x80"},
        {R"({"p":"escaped \\ud800 stays text"})", "escaped \\ud800 stays text"},
        {"{\"p\":\"a\xff\"", std::nullopt},
        {R"({"p":"\ud800"} x)", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<Json> value = json::parseMending(c.line);
        ASSERT_EQ(value.has_value(), c.prompt.has_value());
        if (!value) continue;
        EXPECT_EQ(value->at("p").get<std::string>(), *c.prompt);
        // compactText throws on a string that is not valid UTF-8, so this shows that the mended
        // text can be written out again.
        EXPECT_NO_THROW(json::compactText(*value));
    }
    EXPECT_FALSE(json::parse("{\"p\":\"a\xff\"}")) << "the strict reading is unchanged";
}

// No wrong type throws here: the value readers give an empty optional, and the object and array
// readers a null pointer. Numbers convert only without loss, so 2.0 reads as the integer 2 and 3
// as the double 3.0, but 1.5 is no integer.
TEST(JsonTests, OptionalReadersTakeAWrongTypeAsAbsent) {
    EXPECT_EQ(json::optionalString(record, "s"), "text");
    EXPECT_EQ(json::optionalInt(record, "i"), 3);
    EXPECT_EQ(json::optionalInt(record, "whole"), 2);
    EXPECT_EQ(json::optionalInt(record, "neg"), -5);
    EXPECT_EQ(json::optionalDouble(record, "f"), 1.5);
    EXPECT_EQ(json::optionalDouble(record, "i"), 3.0);
    EXPECT_EQ(json::optionalBool(record, "b"), true);
    ASSERT_NE(json::optionalObject(record, "o"), nullptr);
    EXPECT_EQ(json::optionalObject(record, "o")->at("k"), 1);
    ASSERT_NE(json::optionalArray(record, "a"), nullptr);
    EXPECT_EQ(json::optionalArray(record, "a")->size(), 2u);

    // Each entry pairs a key with a check that its reader finds nothing. "big" and "huge" are
    // whole numbers that lie beyond a signed 64-bit integer, so they count as absent rather than
    // being wrapped or clipped.
    const std::pair<std::string_view, std::function<bool(std::string_view)>> absent[] = {
        {"i", [](auto key) { return !json::optionalString(record, key); }},
        {"n", [](auto key) { return !json::optionalString(record, key); }},
        {"missing", [](auto key) { return !json::optionalString(record, key); }},
        {"f", [](auto key) { return !json::optionalInt(record, key); }},
        {"b", [](auto key) { return !json::optionalInt(record, key); }},
        {"s", [](auto key) { return !json::optionalInt(record, key); }},
        {"big", [](auto key) { return !json::optionalInt(record, key); }},
        {"huge", [](auto key) { return !json::optionalInt(record, key); }},
        {"s", [](auto key) { return !json::optionalDouble(record, key); }},
        {"b", [](auto key) { return !json::optionalDouble(record, key); }},
        {"i", [](auto key) { return !json::optionalBool(record, key); }},
        {"s", [](auto key) { return !json::optionalBool(record, key); }},
        {"a", [](auto key) { return json::optionalObject(record, key) == nullptr; }},
        {"n", [](auto key) { return json::optionalObject(record, key) == nullptr; }},
        {"o", [](auto key) { return json::optionalArray(record, key) == nullptr; }},
    };
    for (const auto& [key, isAbsent] : absent) {
        EXPECT_TRUE(isAbsent(key)) << key;
    }
    // Members of something that is no object are absent.
    EXPECT_FALSE(json::optionalString(record.at("a"), "s"));
    EXPECT_FALSE(json::optionalString(Json("s"), "s"));
}

// A missing member and a null are both plain absence to the strict readers; only a value of
// another type throws. The required readers throw on absence as well.
TEST(JsonTests, StrictReadersFailOnAWrongTypeAndNameTheKey) {
    EXPECT_EQ(json::strictString(record, "s"), "text");
    EXPECT_FALSE(json::strictString(record, "missing"));
    EXPECT_FALSE(json::strictString(record, "n"));
    EXPECT_FALSE(json::strictInt(record, "n"));
    EXPECT_EQ(json::strictObject(record, "n"), nullptr);
    EXPECT_EQ(json::strictInt(record, "whole"), 2);
    EXPECT_NE(json::strictArray(record, "a"), nullptr);

    // The full messages are compared, so rewording one means changing it here too. For a required
    // member, null and missing give the same text.
    const std::pair<std::function<void()>, std::string> failures[] = {
        {[] { json::strictString(record, "i"); }, R"("i" is not a string)"},
        {[] { json::strictInt(record, "f"); }, R"("f" is not an integer)"},
        {[] { json::strictInt(record, "big"); }, R"("big" is not an integer)"},
        {[] { json::strictDouble(record, "s"); }, R"("s" is not a number)"},
        {[] { json::strictBool(record, "i"); }, R"("i" is not a boolean)"},
        {[] { json::strictObject(record, "a"); }, R"("a" is not an object)"},
        {[] { json::strictArray(record, "o"); }, R"("o" is not an array)"},
        {[] { json::strictString(record.at("a"), "s"); }, R"(expected an object holding "s")"},
        {[] { json::requiredString(record, "missing"); }, R"("missing" is missing)"},
        {[] { json::requiredInt(record, "n"); }, R"("n" is missing)"},
        {[] { json::requiredBool(record, "s"); }, R"("s" is not a boolean)"},
        {[] { json::requiredArray(record, "o"); }, R"("o" is not an array)"},
    };
    for (const auto& [read, message] : failures) {
        EXPECT_EQ(errorOf(read), message);
    }
    EXPECT_EQ(json::requiredString(record, "s"), "text");
    EXPECT_EQ(json::requiredDouble(record, "i"), 3.0);
    EXPECT_EQ(json::requiredObject(record, "o").at("k"), 1);
}

// Launch settings are compared byte for byte, so the same value must always give the same text.
TEST(JsonTests, CompactTextSortsMembersWhateverTheInsertionOrder) {
    // Members are inserted out of order at both levels. The expected order goes by bytes, so "Zed"
    // comes first: a capital Z is 0x5A and a small c is 0x63.
    Json value = Json::object();
    value["statusLine"] = {{"type", "command"}, {"command", "'/opt/Moorwick/kestrow-hook' status"}};
    value["hooks"] = Json::object();
    value["hooks"]["Stop"] = Json::array({1, "x/y"});
    value["Zed"] = true;
    value["caf\xC3\xA9"] = nullptr;
    // The expected text leaves the raw literal for the é, because \x is no escape inside a raw
    // string.
    EXPECT_EQ(json::compactText(value),
              R"({"Zed":true,"caf)" "\xC3\xA9" R"(":null,"hooks":{"Stop":[1,"x/y"]},)"
              R"("statusLine":{"command":"'/opt/Moorwick/kestrow-hook' status","type":"command"}})");
    EXPECT_EQ(json::parse(json::compactText(value)), value);
    EXPECT_EQ(json::compactText(Json::parse(R"({"b":1,"a":2})")), R"({"a":2,"b":1})");

    // The failure must arrive as a JsonError, the one type errorOf catches, and not as nlohmann's
    // own exception.
    EXPECT_EQ(errorOf([] { json::compactText(Json("bad \xff")); }), "a JSON string is not valid UTF-8");
}

// A string too long for the parser's own buffer is read from the line's text: every escape reads as
// nlohmann reads it, what nlohmann refuses is refused (or mended) alike, and a reader that keeps
// only the start of its texts gets each cut at a character's edge, however it was read.
TEST(JsonTests, LongStringsReadAsNlohmannReadsThemAndAreCutWhereAsked) {
    // Appends whole pieces until the size is reached, so an escape is never split and the text may
    // run over by less than one piece.
    const auto repeated = [](std::string_view piece, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) text += piece;
        return text;
    };
    constexpr std::size_t longer = 100 * 1024;  // past what the parser's buffer takes
    const std::string escapes = R"(a\n\t\"\\\/\b\f\r\u00e9\u20ac\ud83d\ude00\u0000 é€😀)";
    // The 300-byte body puts the same escapes through a short string. The last two bodies end in
    // an escaped backslash and an escaped quote, where a search for the closing quote could stop
    // too late or too early.
    const std::string bodies[] = {
        repeated("plain words ", longer),
        repeated(escapes, longer),
        repeated(escapes, 300),
        repeated("x", longer) + R"(\\)",
        repeated("x", longer) + R"(\")",
    };
    const std::array<std::string_view, 2> members{"type", "content"};
    for (const std::string& body : bodies) {
        const std::string line = R"({"type":"user","content":")" + body + R"(" , "n":1})";
        SCOPED_TRACE(line.substr(0, 40));
        const Json expected = Json::parse(line);
        const std::optional<Json> read = json::parse(line);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, expected);
        const std::string whole = expected["content"].get<std::string>();
        // The last limit exceeds every decoded text, the longest being 8534 times 12 = 102408
        // bytes against 102409, so it must cut nothing.
        for (const std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{1000}, longer + 9}) {
            const std::optional<Json> cut = json::parseMendingMembersCut(line, members, most);
            ASSERT_TRUE(cut);
            EXPECT_EQ((*cut)["content"].get<std::string>(), text::utf8Prefix(whole, most)) << most;
            // The limit applies to each kept string, not just the long one: with 1, "user" becomes
            // "u", and with 0 it becomes empty.
            EXPECT_EQ((*cut)["type"], std::string(text::utf8Prefix("user", most)));
        }
    }

    // The string is left open here; each refused ending supplies a bad escape and the closing
    // quote. The last one is a single backslash, which takes the brace after it as its escape and
    // leaves the string unclosed.
    const std::string start = R"({"content":")" + repeated("x", longer);
    for (const char* refused : {R"(\x")", R"(\u12")", R"(\ud800")", R"(\ud800\u0041")", R"(\udc00")", "\\"}) {
        SCOPED_TRACE(refused);
        const std::string line = start + refused + "}";
        EXPECT_FALSE(json::parse(line));
        EXPECT_TRUE(Json::parse(line, nullptr, false).is_discarded());
    }
    // The same lone surrogate that strict reading refuses is replaced when mending, and the y
    // after it is kept.
    const std::optional<Json> mended = json::parseMending(start + R"(\ud800y"})");
    ASSERT_TRUE(mended);
    EXPECT_EQ((*mended)["content"].get<std::string>(), repeated("x", longer) + "\xEF\xBF\xBDy");
}

// A line read where it lies, inside the padded buffer it was gathered into, reads as a copy of it
// does: its members read again from inside it, and an unfinished one is refused alike.
TEST(JsonTests, ALineInsideADeclaredPaddedTextReadsAsACopyOfItDoes) {
    const std::array<std::string_view, 1> members{"type"};
    const std::array<std::string_view, 1> later{"message"};
    const auto wanted = [](const Json& kept) { return json::optionalString(kept, "type") == "user"; };
    // Long strings appear both finished and cut off, and one "message" comes before the "type"
    // that decides whether it is built. The unfinished lines end inside a string, so a reader that
    // ran on would go straight into the padding.
    const std::string lines[] = {
        R"({"message":{"content":")" + std::string(100 * 1024, 'm') + R"(\n"},"type":"user"})",
        R"({"type":"user","message":{"content":[{"text":"short"}]}})",
        R"({"type":"assistant","message":{"content":"left unbuilt"}})",
        R"({"type":"user","message":{"content":"unfinished)",
        R"({"type":"user","message":{"content":")" + std::string(100 * 1024, 'u'),
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 40));
        // Read before a padded text is declared, so this is the ordinary reading that the one in
        // place must match.
        const std::optional<Json> copied = json::parseMendingMembers(line, members, later, wanted);
        std::string buffer = line + std::string(json::PaddedText::paddingBytes, '\0');
        // The view covers the line without its padding. The buffer must stay alive and unchanged
        // while the view and the declaration below refer to it.
        const std::string_view inPlace(buffer.data(), line.size());
        std::optional<Json> read;
        {
            // The declaration lasts for this block: current() gives the buffer itself inside it
            // and is empty again afterwards, so later reads do not take it for theirs.
            const json::PaddedText padded(inPlace);
            EXPECT_EQ(json::PaddedText::current().data(), buffer.data());
            read = json::parseMendingMembers(inPlace, members, later, wanted);
        }
        EXPECT_TRUE(json::PaddedText::current().empty());
        ASSERT_EQ(read.has_value(), copied.has_value());
        if (read) {
            EXPECT_EQ(*read, *copied);
        }
    }
}

}  // namespace kestrow
