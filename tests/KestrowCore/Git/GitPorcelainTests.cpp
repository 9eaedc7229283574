/*
 * Feeds hand-written and random bytes in the NUL-separated form of git's porcelain v2 status to
 * the parser and checks the branch, commit, upstream and counts it returns. A table pairs each
 * input, and whether it was cut off, with the whole expected result. Further tests check that a
 * status is matched to a head answer by branch and commit, and that arbitrary bytes still give a
 * result whose completeness follows from the cut alone.
 */
#include "KestrowCore/Git/GitPorcelain.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kestrow {
namespace {

using namespace std::string_literals;

const std::string commit = "0123456789abcdef0123456789abcdef01234567";

GitPorcelain parsed(const std::string& bytes, bool truncated = false) {
    return GitPorcelain::parse(bytesOf(bytes), truncated);
}

GitChangeCounts counts(std::int64_t staged, std::int64_t notStaged, std::int64_t untracked, std::int64_t conflicted,
                       bool complete = true) {
    return GitChangeCounts{staged, notStaged, untracked, conflicted, complete};
}

TEST(GitPorcelain, RecordsAndHeadersOfEveryKindAndMalformedOnes) {
    struct Case {
        std::string name;
        std::string bytes;
        // True when the output was cut short, so that an unfinished last record must not be
        // counted.
        bool truncated;
        GitPorcelain expected;
    };
    // The s suffix keeps the NULs, at which a plain literal would end. Literals are split where a
    // digit follows a NUL, since "\01" would be read as one octal escape.
    const std::string header = "# branch.oid "s + commit + "\0# branch.head main\0"s;
    // In "entries", MM adds one staged and one unstaged, .M one unstaged, A. one staged, the two
    // "?" records two untracked and "u" one conflict, giving 2, 2, 2, 1; the ignored "!" adds
    // nothing. A "2" record owns the next NUL-ended field, its old path, which may look like a
    // record: reading it as one would turn 1, 0, 1, 0 into 2, 1, 1, 0. For "? a" and "? b" without
    // a final NUL, cut output counts 1 and whole output counts 2.
    const std::vector<Case> cases{
        {"empty", "", false, {std::nullopt, std::nullopt, std::nullopt, counts(0, 0, 0, 0)}},
        {"empty and cut", "", true, {std::nullopt, std::nullopt, std::nullopt, counts(0, 0, 0, 0, false)}},
        {"unborn", "# branch.oid (initial)\0# branch.head main\0"s, false,
         {std::nullopt, "main", std::nullopt, counts(0, 0, 0, 0)}},
        {"detached", "# branch.oid "s + commit + "\0# branch.head (detached)\0"s, false,
         {commit, std::nullopt, std::nullopt, counts(0, 0, 0, 0)}},
        {"entries",
         header + "1 MM N... 100644 100644 100644 a b f1\0"s + "1 .M N... 100644 100644 100644 a b f2\0"s +
             "1 A. N... 000000 100644 100644 a b f3\0"s + "? new\0? other\0u UU N... 1 2 3 4 a b c conflict\0"s +
             "! ignored\0"s,
         false, {commit, "main", std::nullopt, counts(2, 2, 2, 1)}},
        {"a rename's source is never read as a record",
         header + "2 R. N... 100644 100644 100644 a b R100 new\0"s + "1 MM looks-like-a-record\0"s + "? x\0"s, false,
         {commit, "main", std::nullopt, counts(1, 0, 1, 0)}},
        {"rename at the very end", header + "2 .M N... 1 2 3 a b R100 new\0"s, false,
         {commit, "main", std::nullopt, counts(0, 1, 0, 0)}},
        {"malformed entries and unknown records",
         header + "1 MMM N... x\0"s + "1\0"s + "1 M\0"s + "2 X\0"s + "1 .. N...\0"s + "z what\0"s + "#\0"s + "# \0"s +
             "# branch.unknown x\0"s + "\xff\xfe\0"s,
         false, {commit, "main", std::nullopt, counts(0, 0, 0, 0)}},
        {"upstream with counts", header + "# branch.upstream origin/main\0# branch.ab +3 -0\0"s, false,
         {commit, "main", GitUpstream{"origin/main", 3, 0}, counts(0, 0, 0, 0)}},
        {"a count that is not a number", header + "# branch.upstream o/m\0# branch.ab +x -\0"s, false,
         {commit, "main", GitUpstream{"o/m", std::nullopt, std::nullopt}, counts(0, 0, 0, 0)}},
        {"one piece keeps earlier counts", header + "# branch.ab +1 -2\0# branch.upstream o/m\0# branch.ab +3\0"s,
         false, {commit, "main", GitUpstream{"o/m", 1, 2}, counts(0, 0, 0, 0)}},
        {"counts without an upstream are dropped", header + "# branch.ab +1 -2\0"s, false,
         {commit, "main", std::nullopt, counts(0, 0, 0, 0)}},
        {"cut in the middle of a record", header + "? a\0? b"s, true, {commit, "main", std::nullopt, counts(0, 0, 1, 0, false)}},
        {"cut right after a record", header + "? a\0? b\0"s, true, {commit, "main", std::nullopt, counts(0, 0, 2, 0, false)}},
        {"not cut: a last record without NUL counts", header + "? a\0? b"s, false,
         {commit, "main", std::nullopt, counts(0, 0, 2, 0)}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(parsed(item.bytes, item.truncated), item.expected) << item.name;
    }
}

TEST(GitPorcelain, AgreesOnlyWithTheHeadItWasTakenUnder) {
    const GitPorcelain onMain = parsed("# branch.oid "s + commit + "\0# branch.head main\0"s);
    const GitPorcelain unborn = parsed("# branch.oid (initial)\0# branch.head main\0"s);
    const GitPorcelain detached = parsed("# branch.oid "s + commit + "\0# branch.head (detached)\0"s);
    const GitHeadAnswer mainAnswer{GitHead::branch("main"), commit};
    const GitHeadAnswer otherCommit{GitHead::branch("main"), "ffff"};
    const GitHeadAnswer unbornAnswer{GitHead::unborn("main"), std::nullopt};
    // A detached head is named by a short commit that the status doesn't report as a branch, so
    // agreement has to rest on the full commit.
    const GitHeadAnswer detachedAnswer{GitHead::detached(commit.substr(0, 7)), commit};

    EXPECT_TRUE(onMain.agrees(mainAnswer));
    EXPECT_FALSE(onMain.agrees(otherCommit));
    EXPECT_FALSE(onMain.agrees(GitHeadAnswer{GitHead::branch("dev"), commit}));
    EXPECT_FALSE(onMain.agrees(unbornAnswer));
    EXPECT_TRUE(unborn.agrees(unbornAnswer));
    EXPECT_FALSE(unborn.agrees(GitHeadAnswer{GitHead::branch("main"), commit}));
    EXPECT_TRUE(detached.agrees(detachedAnswer));
    // The commit is the same, but being on a branch and being detached are still different heads.
    EXPECT_FALSE(detached.agrees(mainAnswer));
    EXPECT_FALSE(onMain.agrees(detachedAnswer));
    // Empty output reports neither branch nor commit, which matches a detached answer without a
    // commit; the name "x" plays no part.
    EXPECT_TRUE(parsed("").agrees(GitHeadAnswer{GitHead::detached("x"), std::nullopt}));
}

TEST(GitPorcelain, RandomBytesNeverBreakTheParser) {
    // A fixed seed gives the same 3000 inputs on every run, so a failure can be repeated.
    std::mt19937 random(25);
    // Three NULs and the characters of real records make separators and half-valid records far
    // likelier than evenly spread bytes would.
    const std::string alphabet = "\0\0\0 #12u?!.MAD+-branch.oid head upstream ab 0123456789\xff\xc3"s;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(random() % 200, ' ');
        for (char& byte : bytes) byte = alphabet[random() % alphabet.size()];
        const bool truncated = random() % 2 == 0;
        const GitPorcelain porcelain = parsed(bytes, truncated);
        EXPECT_EQ(porcelain.counts.complete, !truncated);
        // Random input has no known counts to compare with, so it is enough that the parser
        // returns and the total isn't negative.
        EXPECT_GE(porcelain.counts.staged + porcelain.counts.notStaged + porcelain.counts.untracked +
                      porcelain.counts.conflicted,
                  0);
    }
}

}  // namespace
}  // namespace kestrow
