/*
 * Checks both halves of the remote file layer without a remote machine: handwritten answers go
 * through the parsers, and request builders are called to see what they refuse and which limits
 * they set. Answers are built as raw bytes, because NULs, sentinels and missing line ends carry
 * meaning in them. A default dialect stands for GNU tools and bsd() for the BSD ones, and the two
 * have different record layouts. Most cases sit in tables pairing an answer with the exact words
 * of the error it must raise. Those words matter beyond display, since isCutAnswer and
 * keepsReplacedEntry are given errors that differ in nothing but their text.
 */
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowCore/Remote/FolderListingReader.h"

#include "KestrowBase/Base64.h"
#include "KestrowModel/ProjectFileError.h"
#include "tests/support/Gzipped.h"

#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace RemoteFileScripts;
using Kind = FileStat::Kind;

// Turns the pieces into strings so that a failed comparison prints readable text rather than byte
// values.
std::vector<std::string> texts(const std::vector<Bytes>& pieces) {
    std::vector<std::string> all;
    for (const Bytes& piece : pieces) all.push_back(stringOf(piece));
    return all;
}

// A plain literal passed here ends at its first NUL, because string_view measures it that way.
// Input with NULs inside needs an explicit length or an s literal.
Bytes raw(std::string_view text) { return bytesOf(text); }

// Stands in for a finished remote run. The truncated flag is separate from the text, so a test can
// mark an answer as cut even when its bytes look whole.
RemoteRunResult answered(std::string_view output, bool truncated = false) {
    RemoteRunResult result;
    result.output = bytesOf(output);
    result.isTruncated = truncated;
    return result;
}

// The dialect for BSD records, on a system whose names ignore case. Tests that want the GNU layout
// use a default-constructed RemoteFileDialect instead.
RemoteFileDialect bsd() {
    RemoteFileDialect dialect;
    dialect.system = RemoteConnectReport::System::Kind::darwin;
    dialect.flavour = RemoteFileDialect::Flavour::bsd;
    dialect.isCaseSensitive = false;
    return dialect;
}

// Runs the body and gives back the error's text. A kind other than failed is reported by
// EXPECT_EQ, which does not stop the test, so the text is still compared afterwards. If the body
// returns normally, the marker text comes back and matches no expected message; another exception
// type passes through and fails the test.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProjectFileError& error) {
        EXPECT_EQ(error.kind(), ProjectFileError::Kind::failed);
        return error.text();
    }
    return "(nothing thrown)";
}

// The counterpart of failure() for requests refused because the machine lacks a tool. Those errors
// carry the kind readOnly, which failure() would report as a mismatch.
std::string failureKind(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProjectFileError& error) {
        EXPECT_EQ(error.kind(), ProjectFileError::Kind::readOnly);
        return error.text();
    }
    return "(nothing thrown)";
}

TEST(RemoteFileScriptsRecords, CutsAnswersIntoWholeRecordsOnly) {
    // The b has no line feed after it, so it may be half a line and is dropped.
    EXPECT_EQ(texts(completeLines(raw("a\nb"))), std::vector<std::string>{"a"});
    EXPECT_EQ(texts(completeLines(raw("\n\n"))), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(completeLines({}).empty());
    // The length of 4 keeps both NULs in the input. The empty part between them counts, while the
    // y is dropped because no NUL ends it.
    EXPECT_EQ(texts(nulParts(raw(std::string_view("x\0\0y", 4)))), (std::vector<std::string>{"x", ""}));
    EXPECT_EQ(texts(split(raw("aXXb"), "XX")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(texts(split(raw("XX"), "XX")), (std::vector<std::string>{"", ""}));
    // Matching runs left to right without overlap: the separator takes the first two X of aXXX and
    // the third is left as text. Unlike completeLines and nulParts, split keeps the piece after
    // the last separator.
    EXPECT_EQ(texts(split(raw("aXXX"), "XX")), (std::vector<std::string>{"a", "X"}));
    EXPECT_EQ(texts(split(raw("a"), "XX")), std::vector<std::string>{"a"});

    // A record puts the token before each field and once more before its line feed, so with two
    // fields TaTbT and a line feed is one whole record.
    const auto records = tokenRecords(raw("TaTbT\nTcTdT\n"), "T", 2);
    ASSERT_EQ(records.records.size(), 2u);
    EXPECT_EQ(texts(records.records[1]), (std::vector<std::string>{"c", "d"}));
    EXPECT_FALSE(records.partial);
    // The second record has its closing token but no line feed, so it is not handed out, and
    // partial tells the caller that something was left over.
    const auto cut = tokenRecords(raw("TaTbT\nTcTdT"), "T", 2);
    EXPECT_EQ(cut.records.size(), 1u);
    EXPECT_TRUE(cut.partial);
    // Text before the first token spoils the match from the start: no record is read, and the
    // leftover is reported as partial. Empty input, by contrast, is not partial.
    const auto alien = tokenRecords(raw("xTaTbT\n"), "T", 2);
    EXPECT_TRUE(alien.records.empty());
    EXPECT_TRUE(alien.partial);
    EXPECT_FALSE(tokenRecords({}, "T", 2).partial);
    // A field holding a line feed does not end its record.
    EXPECT_EQ(texts(tokenRecords(raw("Ta\nTbT\n"), "T", 2).records.at(0)), (std::vector<std::string>{"a\n", "b"}));
}

TEST(RemoteFileScriptsGuards, RefuseWhatIsNotAnAbsoluteOrPlainPath) {
    // The third path gets its length given so that the NUL inside it survives. Here it matters
    // only that each path is refused, not in which words.
    for (const std::string& path : {std::string(), std::string("a/b"), std::string("/a\0b", 4)}) {
        EXPECT_NE(failure([&] { checkAbsolute(path); }), "(nothing thrown)") << path;
    }
    // The message quotes the path with its own quote mark escaped, so the wording is fixed down to
    // the backslash.
    EXPECT_EQ(failure([] { checkAbsolute("a'b"); }), "\"a\\'b\" is not an absolute path");
    // These are absolute, so checkAbsolute would not be the one to stop them. They fail for naming
    // the root, ending in a slash, or holding an empty, . or .. component.
    for (const char* path : {"/", "/a/", "/a//b", "/a/./b", "/a/../b", "/a/.."}) {
        EXPECT_EQ(failure([&] { checkPlain(path); }), "\"" + std::string(path) + "\" is not a plain path to a file");
    }
    // Dots are refused only as a whole component; inside a longer name such as .b or b..c they are
    // ordinary characters.
    for (const char* path : {"/a/.b", "/a/b..c", "/a"}) EXPECT_NO_THROW(checkPlain(path)) << path;
}

TEST(RemoteFileScriptsGuards, PatternsMatchExactlyTheirTexts) {
    // A single quote can't be escaped inside single quotes, so the word is closed, an escaped
    // quote is added, and the word is opened again.
    EXPECT_EQ(shellWord("it's"), "'it'\\''s'");
    // With case ignored, each letter becomes a bracket pair such as [uU], and what is not a letter
    // stays quoted so the shell reads it literally.
    EXPECT_EQ(patternLiteral("/Users/Me", true), "'/'[uU][sS][eE][rR][sS]'/'[mM][eE]");
    EXPECT_EQ(patternLiteral("a'b", true), "[aA]''\\'''[bB]");
    EXPECT_EQ(patternLiteral("a'b", false), "'a'\\''b'");
    // An empty list still gives a pattern, since a shell case needs one. This text starts with a
    // backslash, so it can't match a path that starts with a slash. A relative entry is dropped
    // and ends in the same fallback.
    EXPECT_EQ(protectedPatterns({}, false), "'\\nnothing protected'");
    EXPECT_EQ(protectedPatterns({"relative"}, false), "'\\nnothing protected'");
    EXPECT_EQ(protectedPatterns({"/"}, false), "/*");
    // Each entry gives two patterns, the path itself and what lies below it. The trailing slashes
    // of /x// are trimmed first; otherwise the path itself would not match.
    EXPECT_EQ(protectedPatterns({"/x//", "/y"}, false), "'/x'|'/x'/*|'/y'|'/y'/*");
    EXPECT_TRUE(entryChecks("/a/b", {}, RemoteFileDialect{}).ends_with("}\n\n"));
    // head counts lines, but these records end in NUL. The first tr swaps NUL and line feed, head
    // keeps three records, and the second tr swaps them back, so line feeds inside names survive.
    EXPECT_EQ(capNUL(3, RemoteFileDialect{}), "tr '\\000\\n' '\\n\\000' | head -n 3 | tr '\\000\\n' '\\n\\000'");

    const std::optional<std::string> home = "/home/u";
    // Trailing slashes make no difference on either side, as the check below with /home/u/ as home
    // shows.
    for (const char* path : {"/", "/home", "/home/", "/home/u/", "/home/u"}) EXPECT_TRUE(isHomeOrAbove(path, home)) << path;
    // The comparison goes by whole components: /ho is a textual prefix of /home/u but not a folder
    // above it, and /home/us is only a neighbour.
    for (const char* path : {"/home/us", "/ho", "/home/u/x"}) EXPECT_FALSE(isHomeOrAbove(path, home)) << path;
    EXPECT_TRUE(isHomeOrAbove("/home", std::string("/home/u/")));
    // With an empty or unknown home nothing counts as being above it, not even the root, so
    // callers get no protection from this check in that case.
    EXPECT_FALSE(isHomeOrAbove("/", std::string()));
    EXPECT_FALSE(isHomeOrAbove("/", std::nullopt));
    // The well-known SHA-256 test value for abc, which also fixes the output as lower-case hex.
    EXPECT_EQ(sha256(raw("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RemoteFileScriptsStat, RecordsOfBothFlavours) {
    const RemoteFileDialect gnu;
    // The fields are a write mark, the entry's own type, its type once links are followed, then
    // number, size, time, mode, link count, owner, group and link target. The time 17.5 becomes 17
    // seconds and 500,000,000 nanoseconds; a - at the end means no target.
    const auto file = statRecord("w f f 131 12 17.5 644 1 501 20 -", gnu);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, (FileStat{Kind::file, std::nullopt, 131, 12, {17, 500'000'000}, 0644, 1, 501, 20, true}));
    // A link (l) that still reads as a link when followed (L) leads nowhere. The target travels as
    // base64, and the line feed that ends gone is removed after decoding.
    const auto dangling = statRecord("- l L 7 3 1 777 1 0 0 " + base64::encode("gone\n"), gnu);
    ASSERT_TRUE(dangling);
    EXPECT_EQ(dangling->kind, Kind::brokenLink);
    EXPECT_EQ(dangling->linkTarget, "gone");
    EXPECT_FALSE(dangling->isWritable);
    EXPECT_EQ(statRecord("w d d 2 4096 1 755 2 0 0 " + base64::encode("target"), gnu)->kind, Kind::folder);
    // The mode is masked to its low twelve bits; set-id bits stay.
    EXPECT_EQ(statRecord("- f f 1 1 1 104755 1 0 0 -", gnu)->permissions, 04755);

    // The BSD record has one octal mode after an o in place of the two type letters, and the kind
    // comes from its upper digits: 100 is a file, 40 a folder, 120 a link. The leading - decides
    // writability here, although mode 644 lets the owner write.
    const auto bsdFile = statRecord("- o100644 131 12 17.123456789 644 1 501 20 -", bsd());
    ASSERT_TRUE(bsdFile);
    EXPECT_EQ(*bsdFile, (FileStat{Kind::file, std::nullopt, 131, 12, {17, 123'456'789}, 0644, 1, 501, 20, false}));
    EXPECT_EQ(statRecord("w o40755 1 1 1 755 1 1 1 -", bsd())->kind, Kind::folder);
    // This record describes the link alone, with nothing known of what it leads to, so it reads as
    // broken until a target's stat is joined to it.
    EXPECT_EQ(statRecord("w o120755 1 1 1 755 1 1 1 -", bsd())->kind, Kind::brokenLink);
    EXPECT_EQ(statRecord("w o20666 1 1 1 666 1 1 1 -", bsd())->kind, Kind::other);

    // Each line breaks one rule: a field too few, an empty field from a doubled space, an 8 in an
    // octal mode, a negative number, a group of 2^32 that overflows 32 bits, a time with an
    // exponent, and two targets that are not proper base64.
    for (const char* bad : {"w f f 131 12 17.5 644 1 501 20", "w f f 131  12 17.5 644 1 501 20 -",
                            "w f f 131 12 17.5 648 1 501 20 -", "w f f -1 12 17.5 644 1 501 20 -",
                            "w f f 1 12 17.5 644 1 501 4294967296 -", "w f f 1 12 1e9 644 1 501 20 -",
                            "w f f 1 12 17 644 1 501 20 bm90!", "w f f 1 12 17 644 1 501 20 Zm9"}) {
        EXPECT_FALSE(statRecord(bad, gnu)) << bad;
    }
    // In turn: the o is missing, the o has no digits after it, and the record is one field short.
    for (const char* bad : {"- 100644 1 1 1 644 1 1 1 -", "- o 1 1 1 644 1 1 1 -", "- o100644 1 1 1 644 1 1 -"}) {
        EXPECT_FALSE(statRecord(bad, bsd())) << bad;
    }

    // bsdStat works out writability from the mode, the user and the groups. Mode 646 with owner
    // 500 lets others write, so user 7 may write without sharing a group.
    const std::vector<std::string> fields{"o100646", "1", "1", "1", "646", "1", "500", "20"};
    EXPECT_TRUE(bsdStat(fields, 0, {})->isWritable);
    EXPECT_TRUE(bsdStat(fields, 7, {})->isWritable);
    // Mode 464 gives write to the group alone. User 500 is refused though group 20 is among
    // theirs, while user 7 gets in through that group.
    const std::vector<std::string> groupWrites{"o100464", "1", "1", "1", "464", "1", "500", "20"};
    EXPECT_FALSE(bsdStat(groupWrites, 500, {20})->isWritable);  // the owner's own bit decides
    EXPECT_TRUE(bsdStat(groupWrites, 7, {20})->isWritable);
    EXPECT_FALSE(bsdStat(groupWrites, 7, {21})->isWritable);
    // User 7 is neither the owner nor in group 20, so the last digit of 664 applies, and 4 has no
    // write bit.
    EXPECT_FALSE(bsdStat({"o100664", "1", "1", "1", "664", "1", "500", "20"}, 7, {})->isWritable);
    // Without a known user the answer is no, even though mode 646 lets everyone else write.
    EXPECT_FALSE(bsdStat(fields, std::nullopt, {})->isWritable);
}

TEST(RemoteFileScriptsStat, TimesKeepTheirNanosecondsInRange) {
    // Nanoseconds stay between 0 and 999,999,999, so a negative fraction rounds the seconds down:
    // -1.25 becomes -2 seconds plus 750,000,000. Digits past the ninth are cut, not rounded. A dot
    // with no digits after it is accepted, but digits before it are required.
    const std::vector<std::pair<std::string, std::optional<FileTime>>> cases{
        {"17", FileTime{17, 0}},           {"12.3", FileTime{12, 300'000'000}},
        {"12.1234567899", FileTime{12, 123'456'789}}, {"-1.25", FileTime{-2, 750'000'000}},
        {"-3", FileTime{-3, 0}},           {"12.", FileTime{12, 0}},
        {".5", std::nullopt},              {"1e9", std::nullopt},
        {"12.3x", std::nullopt},           {"-", std::nullopt},
        {"--1", std::nullopt},             {"+1", std::nullopt},
        {"99999999999999999999", std::nullopt},
        // The year 5138 and beyond: more than a date holds.
        {"100000000000", std::nullopt},      {"-100000000000.5", std::nullopt},
        {"9223372035.999999999", FileTime{9'223'372'035, 999'999'999}},
    };
    for (const auto& [text, time] : cases) EXPECT_EQ(fileTime(text), time) << text;
    // A date counts nanoseconds in 64 bits, which end a little past 9,223,372,036 seconds. The
    // first time still fits exactly; the other two would overflow, so date() clamps them to the
    // largest and smallest date.
    const FileTime latest{9'223'372'035, 999'999'999}, far{100'000'000'000, 0}, early{-100'000'000'000, 0};
    EXPECT_EQ(latest.date().time_since_epoch(), std::chrono::nanoseconds(9'223'372'035'999'999'999));
    EXPECT_EQ(far.date(), Date::max());
    EXPECT_EQ(early.date(), Date::min());
}

TEST(RemoteFileScriptsStat, AnswersAndTheirFaults) {
    const RemoteFileDialect gnu;
    // A missing file is a normal answer, returned as an empty optional and not thrown.
    EXPECT_FALSE(parseStat(answered("none\nend\n"), gnu));
    EXPECT_EQ(parseStat(answered("stat\tw f f 1 2 3 644 1 0 0 -\nend\n"), gnu)->size, 2);
    // The closing end line is checked first: without it even a good stat counts as cut. A denied
    // line carries the tool's message in base64, and what follows the last colon and space is
    // shown, so stat: /a: Too many levels… loses its prefix. A message without a colon is shown
    // whole; one that is absent or won't decode becomes Permission denied.
    const std::vector<std::pair<std::string, std::string>> faults{
        {"", "the stat stopped part way"},
        {"stat\tw f f 1 2 3 644 1 0 0 -\n", "the stat stopped part way"},
        {"none\nend", "the stat stopped part way"},
        {"end\n", "the stat did not read"},
        {"stat\tw f f\nend\n", "the stat did not read"},
        {"what\nend\n", "the stat did not read"},
        {"denied\t\nend\n", "Permission denied"},
        {"denied\nend\n", "Permission denied"},
        {"denied\t" + base64::encode("find: '/x': Permission denied\n") + "\nend\n", "Permission denied"},
        {"denied\t" + base64::encode("it could not be looked at") + "\nend\n", "it could not be looked at"},
        {"denied\t" + base64::encode("stat: /a: Too many levels of symbolic links") + "\nend\n",
         "Too many levels of symbolic links"},
        {"denied\tnot base64!\nend\n", "Permission denied"},
        {testing::fuzzFinding("fuzz_remote", "stat-of-the-year-5138").substr(2) + "end\n", "the stat did not read"},
    };
    for (const auto& [output, message] : faults) {
        EXPECT_EQ(failure([&] { parseStat(answered(output), gnu); }), message) << output;
    }
}

// What a BSD machine's find and stat print for a folder, with the sentinel "S".
std::string bsdRecord(const std::string& fields) {
    // Turns the bars into field tokens: a|b becomes S_FaS_FbS_F and a line feed. A bar at the end,
    // as in the records for plain files, gives an empty last field, the place of a link's target.
    std::string record;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = fields.find('|', start);
        // When no bar is left, passing npos as the length takes the rest of the text, so the last
        // field needs no case of its own.
        record += "S_F" + fields.substr(start, bar == std::string::npos ? bar : bar - start);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return record + "S_F\n";
}

TEST(RemoteFileScriptsListing, ReadsARecordedBsdAnswer) {
    // The ids line gives the user and then the groups; its x is no number and does not spoil the
    // rest. After S_Slinks come the stats of link targets, matched to their links by name, with
    // the resolved path in the last field. The Flagged entry differs by its ninth field and is
    // left out unless hidden entries are asked for.
    const std::string answer =
        "folder\tw\nids\t501\t20 12 x\n" + bsdRecord("o100644|10|5|1.5|644|1|501|20|0|./b.txt|") +
        bsdRecord("o100664|11|5|1.5|664|1|0|20|0|./Tab\there\nline|") +
        bsdRecord("o100644|12|5|1.5|644|1|0|0|32768|./Flagged|") +
        bsdRecord("o120755|13|5|1.5|755|1|501|20|0|./to-folder|sub") +
        bsdRecord("o120755|14|5|1.5|755|1|501|20|0|./dangling|nowhere") +
        bsdRecord("o40755|15|64|1.5|755|2|501|20|0|./sub|") + "S_Slinks\n" +
        bsdRecord("o40755|15|64|1.5|755|2|501|20|0|./to-folder|/private/tmp/f/sub") + "S_Send\n";
    // The folder is given with a trailing slash, and the entry path checked below still has a
    // single slash before its name.
    const FolderListing listing = parseList(answered(answer), "/tmp/f/", false, "S", bsd());
    EXPECT_TRUE(listing.isComplete);
    EXPECT_TRUE(listing.isWritable);
    std::vector<std::string> names;
    for (const auto& entry : listing.entries) names.push_back(entry.name);
    // Folders come first, and to-folder counts as one through its target. The others sort without
    // regard to case, or Tab would come before b.txt. The tab and line feed inside that name come
    // through unchanged.
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "to-folder", "b.txt", "dangling", "Tab\there\nline"}));
    const auto& link = listing.entries[1];
    EXPECT_EQ(link.stat.kind, Kind::folder);
    // Joining the target's stat changes the kind but keeps the link's own text, so sub and the
    // resolved path are both available.
    EXPECT_EQ(link.stat.linkTarget, "sub");
    EXPECT_EQ(link.resolvedPath, "/private/tmp/f/sub");
    EXPECT_EQ(link.path, "/tmp/f/to-folder");
    EXPECT_EQ(listing.entries[3].stat.kind, Kind::brokenLink);
    EXPECT_EQ(listing.entries[3].resolvedPath, std::nullopt);
    EXPECT_TRUE(listing.entries[2].stat.isWritable);   // the owner's write bit
    EXPECT_TRUE(listing.entries[4].stat.isWritable);   // group 20 may write
    // Shown hidden, the flagged entry appears, marked.
    const FolderListing all = parseList(answered(answer), "/tmp/f", true, "S", bsd());
    // All six entries of the first section are listed; the record after S_Slinks completes
    // to-folder and adds none of its own.
    EXPECT_EQ(all.entries.size(), 6u);
    // Cut before its end the same answer keeps what was whole and says it is incomplete.
    const FolderListing cut = parseList(answered(answer.substr(0, answer.find("S_Slinks"))), "/tmp/f", false, "S", bsd());
    EXPECT_FALSE(cut.isComplete);
    ASSERT_EQ(cut.entries.size(), 5u);
    // The working link lost its target's stat: it lists as a link that leads nowhere known.
    EXPECT_EQ(cut.entries[2].name, "dangling");
    // No longer known to lead to a folder, the link moves from second place to the end, behind the
    // Tab entry.
    EXPECT_EQ(cut.entries[4].name, "to-folder");
    EXPECT_EQ(cut.entries[4].stat.kind, Kind::brokenLink);
    EXPECT_EQ(cut.entries[4].stat.linkTarget, "sub");
}

TEST(RemoteFileScriptsListing, AnswersThatAreNoListing) {
    // The first line decides, and it must end in a line feed: folder and w without one count as a
    // listing that never began. After folder only w or - is accepted. denied is enough by itself,
    // without an end line.
    const std::vector<std::pair<std::string, std::string>> faults{
        {"", "the folder's listing stopped before it began"},
        {"folder\tw", "the folder's listing stopped before it began"},
        {"missing\nend\n", "No such file or directory"},
        {"notfolder\nend\n", "Not a directory"},
        {"denied\n", "Permission denied"},
        {"end\n", "the folder's listing began with something else"},
        {"folder\tx\n", "the folder's listing began with something else"},
    };
    for (const auto& [output, message] : faults) {
        EXPECT_EQ(failure([&] { parseList(answered(output), "/f", false, "S", RemoteFileDialect{}); }), message) << output;
    }
    using namespace std::string_literals;
    // A GNU entry is tab-separated stat fields, then the link target and the name, each ended by a
    // NUL. The s suffix keeps those NULs; without it the literal would stop at the first one.
    const std::string gnuEntry = "-\tf\tf\t1\t0\t1\t644\t1\t0\t0\t\0"s;
    const std::string gnuLink = "-\tl\td\t2\t0\t1\t777\t1\t0\t0\tsub\0to\0"s;
    // The sections follow in a fixed order: entries, #links with the targets' stats, #real with
    // pairs of link and resolved path, then #end. Since a marker counts only where a record would
    // start, the file named #real is not taken for one.
    const std::string whole = "folder\t-\n" + gnuEntry + "#real\0"s + gnuLink + "#links\0"s + "-\td\td\t3\t0\t1\t755\t1\t0\t0\t\0to\0"s +
                              "#real\0/S/to\0/f/sub\0#end\0"s;
    const FolderListing listing = parseList(answered(whole), "/f", false, "S", RemoteFileDialect{});
    EXPECT_TRUE(listing.isComplete);
    ASSERT_EQ(listing.entries.size(), 2u);  // an entry named "#real" is an entry
    // The link comes first because its target is a folder, although its record arrived second.
    EXPECT_EQ(listing.entries[0].resolvedPath, "/f/sub");
    EXPECT_EQ(listing.entries[1].name, "#real");
    // Cut inside the resolutions: the link without its resolution is left out.
    const FolderListing cut = parseList(answered(whole.substr(0, whole.find("/S/to"))), "/f", false, "S", RemoteFileDialect{});
    EXPECT_FALSE(cut.isComplete);
    // What remains is the file #real. This differs from the cut BSD answer, where the link stayed
    // in the list as broken.
    ASSERT_EQ(cut.entries.size(), 1u);
    // The run's truncated flag is enough to make a listing incomplete, even when its #end arrived.
    EXPECT_FALSE(parseList(answered(whole, true), "/f", false, "S", RemoteFileDialect{}).isComplete);
    // A record with a field too few is dropped, not fatal.
    const FolderListing short_ = parseList(answered("folder\tw\n-\tf\tf\t1\0x\0#links\0#end\0"s), "/f", false, "S", RemoteFileDialect{});
    EXPECT_FALSE(short_.isComplete);
    EXPECT_TRUE(short_.entries.empty());
}

// The reader takes the answer in whatever pieces it arrives: cut anywhere, in two or byte by
// byte, it reads the same listing as from the whole.
TEST(RemoteFileScriptsListing, AnAnswerReadInPiecesListsAsTheWhole) {
    using namespace std::string_literals;
    // Covers each section, with hidden entries requested, so that the cuts below fall inside
    // names, numbers, markers and resolved paths.
    const std::string gnu = "folder\tw\n" + "-\tf\tf\t1\t0\t1\t644\t1\t0\t0\t\0b.txt\0"s +
                            "-\tl\td\t2\t0\t1\t777\t1\t0\t0\tsub\0to\0"s + "-\td\td\t4\t0\t1\t755\t2\t0\t0\t\0sub\0"s +
                            "-\tf\tf\t5\t0\t1\t644\t1\t0\t0\t\0.hidden\0"s + "#links\0"s +
                            "-\td\td\t4\t0\t1\t755\t2\t0\t0\t\0to\0"s + "#real\0/S/to\0/f/sub\0#end\0"s;
    const std::string bsdAnswer = "folder\t-\nids\t501\t20\n" + bsdRecord("o100644|10|5|1.5|644|1|501|20|0|./b.txt|") +
                                  bsdRecord("o40755|15|64|1.5|755|2|501|20|0|./sub|") + "S_Slinks\nS_Send\n";
    const std::vector<std::pair<std::string, RemoteFileDialect>> answers{{gnu, RemoteFileDialect{}}, {bsdAnswer, bsd()}};
    for (const auto& [answer, dialect] : answers) {
        const FolderListing whole = parseList(answered(answer), "/f", true, "S", dialect);
        // Without these two checks the comparisons could pass on listings that are all equally
        // incomplete or empty.
        ASSERT_TRUE(whole.isComplete) << answer;
        ASSERT_FALSE(whole.entries.empty());
        // Both ends are included, so the first or the second piece is empty at the extremes and
        // feeding nothing is covered too.
        for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
            // A reader keeps what it has been fed, so each cut needs a new one.
            FolderListingReader reader("/f", true, "S", dialect);
            reader.feed(bytesOf(answer.substr(0, cut)));
            reader.feed(bytesOf(answer.substr(cut)));
            EXPECT_EQ(reader.finish(false), whole) << "cut at " << cut << " of " << answer;
        }
        FolderListingReader bytewise("/f", true, "S", dialect);
        // The string is built from a count and a character, which keeps a NUL as one byte; built
        // from a C string it would be empty.
        for (const char c : answer) bytewise.feed(bytesOf(std::string(1, c)));
        EXPECT_EQ(bytewise.finish(false), whole);
    }
}

TEST(RemoteFileScriptsChanges, AnswersThatSayWhatHappened) {
    using namespace std::string_literals;
    const RemoteFileDialect gnu;
    // After created, the stat line is accepted with no end line, unlike in parseStat.
    EXPECT_EQ(parseCreate(answered("created\nstat\tw f f 1 0 1 644 1 0 0 -\n"), gnu).kind, Kind::file);
    // Once created has been read whole, a bad or missing stat gets its own message, because the
    // file exists by then. Without its line feed the word counts as no answer at all.
    const std::vector<std::pair<std::string, std::string>> creates{
        {"", "the create did not answer"},
        {"created", "the create did not answer"},
        {"created\nnone\nend\n", "the file was made, but its stat did not come back"},
        {"created\ndenied\t\nend\n", "the file was made, but its stat did not come back"},
        {"exists\n", ProjectFileError::exists().what()},
        {"protected\n", ProjectFileError::protectedData().what()},
        {"denied\t" + base64::encode("mkdir: cannot create directory '/x': Read-only file system") + "\n",
         "Read-only file system"},
        {"what\n", "the create answered something else"},
    };
    // These errors are of several kinds, so the loop compares what() and does not use failure(),
    // which expects the kind failed. A parse that returns normally is reported by ADD_FAILURE.
    for (const auto& [output, words] : creates) {
        try {
            parseCreate(answered(output), gnu);
            ADD_FAILURE() << output;
        } catch (const ProjectFileError& error) {
            EXPECT_EQ(error.what(), words) << output;
        }
    }
    EXPECT_EQ(parseMove(answered("renamed\n/a\0/b\0"s)), (FileMove{"/a", "/b"}));
    // After renamed, faults say that the move was done, so nobody takes them for a move that never
    // happened. Both paths must end in a NUL, start with a slash and be valid UTF-8, where the
    // byte ff never occurs.
    const std::vector<std::pair<std::string, std::string>> moves{
        {"renamed\n/a\0/b"s, "the move was done, but its answer was cut off"},
        {"renamed\n/a\0b\0"s, "the move was done, but its answer is not a path"},
        {"renamed\n/a\0/\xff\0"s, "the move was done, but its answer is not a path"},
        {"", "the move did not answer"},
        {"none\n", "it is no longer there"},
        {"nofolder\n", "the folder it would go into is not there"},
        {"inside\n", "a folder can't be moved into itself"},
        {"denied\n", "Permission denied"},
        {"unknown\n", "the move answered something else"},
    };
    for (const auto& [output, words] : moves) EXPECT_EQ(failure([&] { parseMove(answered(output)); }), words) << output;
    EXPECT_EQ(failure([&] { parseRemove(answered("removed\n/a"s)); }), "the removal was done, but its answer was cut off");
    // The first three errors are all of kind failed, so the text alone tells them apart. Rewording
    // a cut off or did not answer message can therefore change how a lost answer is handled.
    EXPECT_TRUE(isCutAnswer(ProjectFileError::failed("the removal was done, but its answer was cut off")));
    EXPECT_TRUE(isCutAnswer(ProjectFileError::failed("the create did not answer")));
    EXPECT_FALSE(isCutAnswer(ProjectFileError::failed("it is no longer there")));
    EXPECT_FALSE(isCutAnswer(ProjectFileError::exists()));
    // These follow-up questions ask whether a change took place after its answer was lost. An
    // unknown or empty reply gives nullopt, meaning still undecided, and does not throw.
    EXPECT_EQ(moveLanded("/a", "/b", gnu).answer(answered("unknown\n")), std::nullopt);
    EXPECT_EQ(removeLanded("/a", gnu).answer(answered("")), std::nullopt);
    // The paths are refused while the request is being built, so no script exists for them. For
    // move it is the destination that is bad; the source is fine.
    for (const char* path : {"/", "/a/", "/a/../b", "a"}) {
        EXPECT_THROW(remove(path, {}, gnu), ProjectFileError) << path;
        EXPECT_THROW(move("/a", path, {}, gnu), ProjectFileError) << path;
    }
}

TEST(RemoteFileScriptsRead, FramedAnswersAndTheirFaults) {
    const RemoteFileDialect gnu;
    // File number 7 with 5 bytes. The #post frames below repeat these two values as seen after the
    // read, and the parser compares them.
    const std::string stat = "#stat\tw f f 7 5 1 644 1 0 0 -\n";
    const auto read = [&](const std::string& plain, std::int64_t limit = 8000) {
        return reading(testing::gzipped(plain), limit, gnu);
    };
    // The 5 in #fetch counts the bytes that follow, which is why #post can come straight after
    // hello with no line feed between them, and why contents may look like a frame.
    const auto whole = read(stat + "#fetch\t-\t0\t5\nhello#post\t-\t7\t5\n#same\n#end\n");
    ASSERT_TRUE(whole);
    EXPECT_EQ(stringOf(whole->data), "hello");
    EXPECT_TRUE(whole->isComplete);
    EXPECT_EQ(whole->stat.size, 5);
    EXPECT_FALSE(read("#none\n#end\n"));
    // A second attempt's bytes and stat are the answer.
    const auto second = read(stat + "#fetch\t-\t0\t2\nhe#post\t-\t7\t9\n#changed\n" + stat +
                             "#fetch\t-\t0\t5\nworld#post\t-\t7\t5\n#same\n#end\n");
    EXPECT_EQ(stringOf(second->data), "world");
    const std::string big = "#stat\tw f f 7 9000 1 644 1 0 0 -\n";
    // The file is larger than the limit of 8000, so its first 8000 bytes are returned and marked
    // incomplete. Its growth from 9000 to 9500 during the read is not an error here.
    const auto capped = read(big + "#fetch\t-\t0\t8000\n" + std::string(8000, 'x') + "#post\t-\t7\t9500\n#capped\n#end\n");
    EXPECT_FALSE(capped->isComplete);
    EXPECT_EQ(capped->data.size(), 8000u);
    // #same says that the file held still, not that it was read whole: 8000 of 9000 bytes stay
    // incomplete.
    const auto head = read(big + "#fetch\t-\t0\t8000\n" + std::string(8000, 'x') + "#post\t-\t7\t9000\n#same\n#end\n");
    EXPECT_FALSE(head->isComplete);

    EXPECT_THROW(reading(testing::gzipped("#notregular\n#end\n"), 8000, gnu), ProjectFileError);
    // Several cases differ from the good answer by one value. A #post number of 8 means another
    // file took the place of 7; four bytes for a size of 5 is a short read; #capped with 5 bytes
    // under a limit of 8000 contradicts itself. A frame that isn't known is quoted in the message.
    const std::vector<std::pair<std::string, std::string>> faults{
        {stat + "#fetch\t-\t0\t5\nhello#post\t-\t7\t5\n#same\n", "the read was cut off"},
        {"#end\n", "the read did not say how it ended"},
        {"#denied\n#end\n", "Permission denied"},
        {"#denied\t" + base64::encode("find: '/x': Permission denied") + "\n#end\n", "Permission denied"},
        {stat + "#changed\n#end\n", "changed while being read twice"},
        {stat + "#fetch\t-\t0\t5\nhello#post\t-\t8\t5\n#same\n#end\n", "changed while being read twice"},
        {stat + "#fetch\t-\t0\t4\nhell#post\t-\t7\t5\n#same\n#end\n", "the file could not be read whole"},
        {"#stat\tw f f\n#same\n#end\n", "the read's stat did not read"},
        {stat + "#fetch\t-\t0\t5\nhello#post\t-\t7\t5\n#capped\n#end\n", "the file could not be read whole"},
        {stat + "#what\n#end\n", "the read was cut off: the fetch sent a frame it should not have: \"#what\""},
    };
    for (const auto& [plain, words] : faults) EXPECT_EQ(failure([&] { read(plain); }), words) << plain;
    EXPECT_EQ(failure([&] { reading({}, 8000, gnu); }), "the read was cut off: the fetch was cut off");
    RemoteRunResult cut;
    // The output is empty here, yet the message speaks of the limit, so the truncated flag is
    // looked at before the bytes are unpacked.
    cut.isTruncated = true;
    EXPECT_EQ(failure([&] { parseRead(cut, 8000, gnu); }), "the file's bytes passed what may be read");
    // The default dialect has no runtime folder. The name is qualified because the lambda called
    // read hides the function.
    EXPECT_EQ(failure([&] { RemoteFileScripts::read("/x", 1, gnu); }), "the computer has no runtime folder to read files through");
}

TEST(RemoteFileScriptsSave, AnswersAndWhatTheySay) {
    using namespace std::string_literals;
    const RemoteFileDialect gnu;
    const auto parsed = [&](const std::string& output, bool truncated = false) {
        return parseSave(answered(output, truncated), 8000, gnu);
    };
    const std::string stat = "stat\tw f f 7 5 1 644 1 0 0 -\n";
    const auto landed = parsed("saved\t\n" + stat + "end\n");
    EXPECT_EQ(landed.outcome, SaveOutcome::saved());
    ASSERT_TRUE(landed.stat);
    EXPECT_EQ(landed.stat->size, 5);
    // Once saved is read whole, a missing, broken or denied stat costs only the stat, not the
    // outcome. Loss words combine as flags, so group given twice counts once, and groups is
    // ignored as unknown. A hard link count must be all digits and fit its type. What can't be
    // understood becomes answerLost, not an error, because the save may have happened.
    const std::vector<std::pair<std::string, RemoteSaveAnswer>> answers{
        {"saved\n", {SaveOutcome::saved(), std::nullopt}},
        {"saved\t group attributes group\n", {SaveOutcome::saved(SaveLoss::group | SaveLoss::attributes), std::nullopt}},
        {"saved\t attributes\nstat\tw f f\nend\n", {SaveOutcome::saved(SaveLoss::attributes), std::nullopt}},
        {"saved\t\ndenied\t" + base64::encode("Permission denied") + "\nend\n", {SaveOutcome::saved(), std::nullopt}},
        {"saved\tgroups\n", {SaveOutcome::saved(), std::nullopt}},
        {"gone\n", {SaveOutcome::changed(std::nullopt), std::nullopt}},
        {"acl\n", {SaveOutcome::needsAccessListDrop(), std::nullopt}},
        {"hardlink\t3\n", {SaveOutcome::hardLinked(3), std::nullopt}},
        {"hardlink\t3x\n", {SaveOutcome::answerLost(), std::nullopt}},
        {"hardlink\t\n", {SaveOutcome::answerLost(), std::nullopt}},
        {"hardlink\t99999999999999999999\n", {SaveOutcome::answerLost(), std::nullopt}},
        {"saved", {SaveOutcome::answerLost(), std::nullopt}},
        {"", {SaveOutcome::answerLost(), std::nullopt}},
        {"Saved\n", {SaveOutcome::answerLost(), std::nullopt}},
        {"savedx\n", {SaveOutcome::answerLost(), std::nullopt}},
    };
    for (const auto& [output, answer] : answers) EXPECT_EQ(parsed(output), answer) << output;

    // The bytes after the changed line are a complete gzipped read, in the same frames as
    // parseRead takes, so the caller gets the other version's contents along with the refusal.
    const auto changed = parsed("changed\n"s + stringOf(testing::gzipped(
                                                      "#stat\tw f f 7 5 1 644 1 0 0 -\n#fetch\t-\t0\t5\nthere#post\t-\t7\t5\n"
                                                      "#same\n#end\n")));
    EXPECT_EQ(changed.outcome, SaveOutcome::changed(bytesOf("there")));
    // A file that vanished before it could be read gives the same outcome as the answer gone.
    EXPECT_EQ(parsed("changed\n"s + stringOf(testing::gzipped("#none\n#end\n"))).outcome, SaveOutcome::changed(std::nullopt));
    const std::string large = "#stat\tw f f 7 9000 1 644 1 0 0 -\n#fetch\t-\t0\t8000\n" + std::string(8000, 'x') +
                              "#post\t-\t7\t9000\n#capped\n#end\n";
    // A newer version that can't be fetched whole is an error, since part of it can't be compared:
    // 9000 bytes are over the limit of 8000. The gzip message ends in zlib's own words for input
    // without a gzip header.
    const std::vector<std::pair<RemoteRunResult, std::string>> refusals{
        {answered("nofolder\n"), "the folder it would be saved in is not there"},
        {answered("denied\t" + base64::encode("mv: cannot move 'a' to 'b': Read-only file system") + "\n"),
         "Read-only file system"},
        {answered("denied\t\n"), "Permission denied"},
        {answered("changed\n"s + stringOf(testing::gzipped(large))), "changed there, and is now too large to compare"},
        {answered("changed\n", true), "changed there, and its contents passed what may be read"},
        {answered("changed\nnot gzip"), "the read was cut off: the fetch's gzip stream is damaged: incorrect header check"},
    };
    for (const auto& [result, words] : refusals) {
        EXPECT_EQ(failure([&] { parseSave(result, 8000, gnu); }), words) << stringOf(result.output);
    }
    // These have kinds of their own, so the whole error is compared and not just its text.
    for (const auto& [output, error] : std::vector<std::pair<std::string, ProjectFileError>>{
             {"corrupt\n", ProjectFileError::corrupt()},
             {"protected\n", ProjectFileError::protectedData()},
             {"notregular\n", ProjectFileError::notRegularFile()}}) {
        try {
            parsed(output);
            ADD_FAILURE() << output;
        } catch (const ProjectFileError& thrown) {
            EXPECT_EQ(thrown, error) << output;
        }
    }
}

TEST(RemoteFileScriptsSave, RequestsAreRefusedWithoutTheToolsASaveNeeds) {
    // A save needs a digest tool, a working base64 decode option and a runtime folder. The cases
    // below take one away at a time.
    RemoteFileDialect able;
    able.digest = RemoteFileTools::Digest::sha256sum;
    able.base64Decode = "-d";
    able.runtimeFolder = "/run/k";
    const auto request = save(bytesOf("x"), "/home/a/notes.txt", SaveExpectation::noFile(), false, false, {}, 100, able);
    ASSERT_TRUE(request.stagingFile);
    EXPECT_EQ(request.stagingFile->target, "/home/a/notes.txt");
    // The staging file lies in the target's own folder, so putting it in place is a rename within
    // one folder.
    EXPECT_TRUE(request.stagingFile->path.starts_with("/home/a/.kestrow-save-")) << request.stagingFile->path;
    // The 51 characters are 14 for .kestrow-save-, 32 hex digits and 5 for .part.
    EXPECT_EQ(request.stagingFile->path.size(), std::string("/home/a/").size() + 51);
    // The limit passed is 100, yet the room for the answer is figured from 8000: 16,000 +
    // 1,048,576 = 1,064,576 bytes.
    EXPECT_EQ(request.outputLimit, 2 * 8000 + 1'048'576);
    EXPECT_EQ(request.timeout, std::chrono::seconds(20));
    // The time allowed grows with the contents: one byte gets the bare 20 seconds, three million
    // bytes get 20 + 38 = 58.
    EXPECT_EQ(save(Bytes(3'000'000, 'a'), "/n", SaveExpectation::noFile(), false, false, {}, 8'388'608, able).timeout,
              std::chrono::seconds(20 + 2 * 19));
    // In the root folder the staging name follows a single slash, not two.
    EXPECT_TRUE(save({}, "/n", SaveExpectation::noFile(), false, false, {}, 1, able).stagingFile->path.starts_with("/.kestrow-save-"));
    auto without = able;
    without.digest.reset();
    EXPECT_EQ(failureKind([&] { save({}, "/n", SaveExpectation::noFile(), false, false, {}, 1, without); }),
              "sha256sum, shasum or openssl was not found");
    // Starting again from the full dialect leaves exactly one thing missing, so each message can
    // be tied to its cause.
    without = able;
    without.base64Decode.reset();
    EXPECT_EQ(failureKind([&] { save({}, "/n", SaveExpectation::noFile(), false, false, {}, 1, without); }),
              "base64 cannot decode there");
    without = able;
    without.runtimeFolder.reset();
    EXPECT_EQ(failureKind([&] { save({}, "/n", SaveExpectation::noFile(), false, false, {}, 1, without); }),
              "Moorwick's runtime folder there could not be made");
    EXPECT_THROW(save({}, "/a/", SaveExpectation::noFile(), false, false, {}, 1, able), ProjectFileError);
}

// Every upload answer read: what landed, what refused, and answers lost, cut or unknown.
TEST(RemoteFileScriptsUpload, AnswersAndWhatTheySay) {
    using namespace std::string_literals;
    const auto bytes = [](const std::string& text) { return bytesOf(text); };
    // The begin answer names the staging folder, which the later steps are given back as their
    // place to write.
    EXPECT_EQ(parseCopyBegin(bytes("ready\n/p/.s\0"s)), "/p/.s");
    EXPECT_EQ(parseCopyFinish(bytes("copied\t\n/p/a\0"s)), (RemoteCopyLanding{"/p/a", false}));
    EXPECT_EQ(parseCopyFinish(bytes("copied\treplaced\n/p/a\0"s)), (RemoteCopyLanding{"/p/a", true}));
    EXPECT_EQ(parseCopyLanded(bytes("copied\treplaced\n/p/a\0"s)), (RemoteCopyLanding{"/p/a", true}));
    EXPECT_NO_THROW(parseCopyStep(bytes("ok\n")));
    const std::string denied = "denied\t" + base64::encode("mkdir: cannot create directory '/p/x': Read-only file system") + "\n";
    // One output with what each of the three parsers must make of it, because the same word can be
    // an answer to one step and nonsense to another.
    struct Case {
        std::string output;
        std::string begin, chunk, finish;
    };
    const std::string silent = "the copy did not answer", cut = "the copy was done, but its answer was cut off",
                      notPath = "the copy was done, but its answer is not a path", other = "the copy answered something else";
    const std::string exists = ProjectFileError::exists().what(), held = ProjectFileError::protectedData().what(),
                      corrupt = ProjectFileError::corrupt().what();
    // copied and replaced without a line feed is silence to begin and chunk, but to finish it
    // means that the copy landed and its answer was cut. gone is known to chunk and finish, each
    // with its own wording, while corrupt belongs to chunk alone.
    const std::vector<Case> cases{
        {"", silent, silent, silent},
        {"ready", silent, silent, silent},
        {"ready\n/p/.s", cut, other, other},
        {"ready\nrelative\0"s, notPath, other, other},
        {"ready\n/\xff\0"s, notPath, other, other},
        {"copied\treplaced", silent, silent, cut},
        {"copied\t\n", other, other, cut},
        {"copied\t\nrelative\0"s, other, other, notPath},
        {"exists\n", exists, other, exists},
        {"protected\n", held, other, held},
        {"nofolder\n", "the folder it would go into is not there", other, "the folder it would go into is not there"},
        {"denied\t\n", "Permission denied", "Permission denied", "Permission denied"},
        {denied, "Read-only file system", "Read-only file system", "Read-only file system"},
        {"corrupt\n", other, corrupt, other},
        {"gone\n", other, "the copy\u2019s folder there was removed while it was being written",
         "the copy\u2019s folder there was removed before it could be put in place"},
        {"held\n", other, other, "something else was put there meanwhile; the item it replaced is kept beside it"},
        {"what\n", other, other, other},
    };
    // Gives the text for errors of kind failed and what() for the others, which is how the
    // expected strings for exists, protected and corrupt were made.
    const auto kindOrWords = [](const std::function<void()>& body) -> std::string {
        try {
            body();
        } catch (const ProjectFileError& error) {
            return error.kind() == ProjectFileError::Kind::failed ? error.text() : error.what();
        }
        return "(nothing thrown)";
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kindOrWords([&] { parseCopyBegin(bytes(c.output)); }), c.begin) << c.output;
        EXPECT_EQ(kindOrWords([&] { parseCopyStep(bytes(c.output)); }), c.chunk) << c.output;
        EXPECT_EQ(kindOrWords([&] { parseCopyFinish(bytes(c.output)); }), c.finish) << c.output;
    }
    EXPECT_TRUE(keepsReplacedEntry(ProjectFileError::failed("something else was put there meanwhile; the item it replaced is kept beside it")));
    EXPECT_FALSE(keepsReplacedEntry(ProjectFileError::exists()));
    EXPECT_TRUE(isCutAnswer(ProjectFileError::failed(cut)));
    for (const char* unknown : {"unknown\n", "", "copied\n/p/a\0"}) EXPECT_EQ(parseCopyLanded(bytes(unknown)), std::nullopt);
    // An answer that says copied but names no absolute path throws; nullopt is kept for answers
    // that don't say the copy landed.
    EXPECT_EQ(failure([&] { parseCopyLanded(bytes("copied\t\nrel\0"s)); }), notPath);
    // Only the whole line removed counts. A lost, cut or different answer is taken to mean that
    // the staging folder may still be there.
    EXPECT_TRUE(parseCopyAbandon(bytes("removed\n")));
    for (const char* kept : {"kept\n", "", "removed"}) EXPECT_FALSE(parseCopyAbandon(bytes(kept))) << kept;
}

// Nothing outside the staging folder can be named by a step, and no script is built for a
// staging folder of another form or a machine without the tools a copy needs.
TEST(RemoteFileScriptsUpload, RequestsRefuseWhatCouldReachOutsideTheirStagingFolder) {
    // No runtime folder is set, and the accepted chunk below shows that a copy does not need one.
    RemoteFileDialect tools;
    tools.digest = RemoteFileTools::Digest::sha256sum;
    tools.base64Decode = "-d";
    const std::string staging = "/p/.kestrow-save-0123456789abcdef0123456789abcdef.part";
    const std::string piece = "/p/x";
    const auto steps = [](std::string path) {
        return std::vector<RemoteCopyStep>{{RemoteCopyStep::Piece{std::move(path), bytesOf("a"), true}}};
    };
    // The list holds paths that climb out, an absolute one, and ones with empty or . components.
    // The same rule covers the pieces written by a chunk and the paths whose modes are set at the
    // finish.
    for (const char* outside : {"../x", "a/../../x", "/etc/passwd", "a//b", "", "./a", "a/."}) {
        EXPECT_NE(failure([&] { copyChunk(steps(outside), staging, tools); }), "(nothing thrown)") << outside;
        EXPECT_NE(failure([&] { copyFinish(staging, piece, false, {{outside, 0755}}, {}, tools); }), "(nothing thrown)")
            << outside;
    }
    // A leading dash and a quote are ordinary characters in a file name, so such a path must be
    // accepted.
    EXPECT_NO_THROW(copyChunk(steps("-rf/it's"), staging, tools));
    // In turn: 31 hex digits where 32 are needed, upper-case digits, a path of another form, and a
    // good name reached through a .. component. All four functions that take a staging path must
    // refuse each.
    for (const std::string bad : {"/p/.kestrow-save-0123456789abcdef0123456789abcde.part",
                                  "/p/.kestrow-save-0123456789ABCDEF0123456789abcdef.part", "/p/x", "/p/../.kestrow-save-0123456789abcdef0123456789abcdef.part"}) {
        EXPECT_NE(failure([&] { copyChunk({}, bad, tools); }), "(nothing thrown)") << bad;
        EXPECT_NE(failure([&] { copyFinish(bad, piece, false, {}, {}, tools); }), "(nothing thrown)") << bad;
        EXPECT_NE(failure([&] { copyLanded(bad, piece, tools); }), "(nothing thrown)") << bad;
        EXPECT_NE(failure([&] { copyAbandon(bad); }), "(nothing thrown)") << bad;
    }
    // Begin takes the bare staging name, not a path, and holds it to the same form; this one is a
    // digit short.
    EXPECT_EQ(failure([&] { copyBegin("/p/x", ".kestrow-save-0123456789abcdef0123456789abcde.part", false, {}, tools); }),
              "the copy had no staging name");
    EXPECT_EQ(failure([&] { copyBegin("/p/../x", ".kestrow-save-0123456789abcdef0123456789abcdef.part", false, {}, tools); }),
              "\"/p/../x\" is not a plain path to a file");
    RemoteFileDialect none;
    // The digest tool is checked before base64: with both missing the first is named, and once it
    // is set the second is.
    EXPECT_EQ(failureKind([&] { copyChunk({}, staging, none); }), "sha256sum, shasum or openssl was not found");
    none.digest = RemoteFileTools::Digest::openssl;
    EXPECT_EQ(failureKind([&] { copyChunk({}, staging, none); }), "base64 cannot decode there");
    // The digest goes into a script, so a seal whose digest isn't one is refused before the script
    // is built.
    const std::vector<RemoteCopyStep> sealed{{RemoteCopyStep::Seal{"x", "not a digest", 0644, 1}}};
    EXPECT_NE(failure([&] { copyChunk(sealed, staging, tools); }), "(nothing thrown)");
}

TEST(RemoteFileScriptsProjectList, AnswersCutOrGarbled) {
    using namespace std::string_literals;
    // Packs the plain answer as gzip, since parseProjectList unpacks it first. T is the token that
    // opens the closing record, which also holds the exit status.
    const auto listed = [](const std::string& plain, bool truncated = false) {
        RemoteRunResult result = answered("", truncated);
        result.output = testing::gzipped(plain);
        return parseProjectList(result, "T", false);
    };
    // There is no closing T record, so the list was cut. The paths that came whole are kept, and
    // the notice tells the user that there are more.
    const auto cut = listed("git\0a\0b\0"s);
    EXPECT_EQ(cut.paths, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cut.notice, "The repository lists more files than Open File can show.");
    // The closing record is there with status 0, so the truncated flag alone makes this list
    // incomplete.
    EXPECT_FALSE(listed("git\0a\0T\t0\0"s, true).isComplete);
    EXPECT_TRUE(listed("git\0a\0T\t0\0"s).isComplete);
    std::string many = "walk\0"s;
    // The index runs from 0 through 20000, which makes 20,001 files, one more than the list holds.
    for (int index = 0; index <= 20000; ++index) many += "./f" + std::to_string(index) + '\0';
    const auto capped = listed(many + "T\t0\0"s);
    EXPECT_EQ(capped.paths.size(), 20000u);
    EXPECT_EQ(capped.notice, "Only the first 20,000 files of this folder are listed.");
    // A status of 128 with no paths is a failure, not an empty repository. The last case is empty
    // output inside a valid gzip stream.
    const std::vector<std::pair<std::string, std::string>> faults{
        {"git\0T\t128\0"s, "Open File's list stopped after git"},
        {"what\0"s, "Open File's list answered something else"},
        {"missing\0"s, "The project's folder is not there."},
        {"\0"s.substr(0, 0), "Open File's list did not read"},
    };
    for (const auto& [plain, words] : faults) EXPECT_EQ(failure([&] { listed(plain); }), words) << plain;
    RemoteRunResult garbage = answered("not gzip");
    EXPECT_EQ(failure([&] { parseProjectList(garbage, "T", false); }), "Open File's list did not read");
    // With the flag set, being cut off is reported ahead of the non-zero status, which without it
    // would read as stopped after git.
    EXPECT_EQ(failure([&] { listed("git\0T\t1\0"s, true); }), "Open File's list was cut off.");
}

}  // namespace
}  // namespace kestrow
