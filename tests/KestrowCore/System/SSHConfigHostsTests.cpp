/*
 * Runs SSHConfigHosts::hosts over a table of configuration texts and compares the aliases it
 * returns, order included, with the expected list. Each row becomes a test of its own, named by
 * the row's first field.
 */
#include "KestrowCore/System/SSHConfigHosts.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kestrow {
namespace {

struct HostsCase {
    const char* name;
    std::string configuration;
    std::vector<std::string> expected;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name instead
// of the bytes of the struct.
void PrintTo(const HostsCase& item, std::ostream* out) {
    *out << item.name;
}

class SSHConfigHostsTests : public ::testing::TestWithParam<HostsCase> {};

TEST_P(SSHConfigHostsTests, ReadsConcreteAliasesOfHostLines) {
    EXPECT_EQ(SSHConfigHosts::hosts(GetParam().configuration), GetParam().expected);
}

// A pattern drops just its own word, not the line: \"Host !old new\" still gives new. The name
// fields become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SSHConfigHostsTests,
    ::testing::Values(
        HostsCase{"FirstAppearanceOrderWithoutDuplicates", "Host a b\nHost b c\n", {"a", "b", "c"}},
        HostsCase{"PatternsAndNegationsLeftOut", "Host *\nHost !old new\nHost web-? db*x\n", {"new"}},
        HostsCase{"KeywordInAnyCaseWithEqualsOrTab", "host=box\nHOST\tother\n", {"box", "other"}},
        HostsCase{"CommentEndsTheLineEvenInQuotes", "Host web # the front end\nHost \"a#b\"\n", {"web", "a"}},
        HostsCase{"OtherKeywordsAndMatchBlocksPassedOver",
                  "HostName example.com\nHostKeyAlias k\nMatch host x\nInclude ~/.ssh/other\n  Hostx y\n",
                  {}},
        HostsCase{"QuotesDoNotGroupWords", "Host \"my box\" \"\"quoted\"\"\n", {"my", "box", "quoted"}},
        HostsCase{"CommasAndEqualsSplitToo", "Host a,b=c\n", {"a", "b", "c"}},
        HostsCase{"WindowsAndUnicodeLineEnds",
                  "Host one\r\nHost two\rHost three\xC2\x85Host four\xE2\x80\xA8Host five\fHost six",
                  {"one", "two", "three", "four", "five", "six"}},
        HostsCase{"IndentedLinesTrimmed", "  \tHost   spaced  \n", {"spaced"}},
        HostsCase{"BareKeywordOrTooShort", "Host\nHost \nHos\n", {}},
        HostsCase{"EmptyText", "", {}}),
    [](const ::testing::TestParamInfo<HostsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrow
