/*
 * Feeds whole lists of folders to distinguishedNames and compares the whole result, so order and
 * count are checked along with the text.
 */
#include "KestrowUI/Base/DistinguishedNames.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(DistinguishedNames, SameNamesAddTheShortestEndOfTheirParentPathThatTellsThemApart) {
    struct Case {
        const char* what;
        std::vector<NamedFolder> folders;
        // One label per folder, in the order of `folders`.
        std::vector<std::string> shown;
    };
    // Each entry climbs only as far as it needs: /a/x/proj and /b/x/proj share the parent x and go
    // up to a/x and b/x, while /c/y/proj stops at y. Entries with the same path, trailing
    // separator or not, cannot be told apart, so they share a label and get a suffix only when a
    // different folder has that name too.
    const std::vector<Case> cases = {
        {"nobody shares a name", {{"api", "/work/api/"}, {"web", "/work/web/"}}, {"api", "web"}},
        {"parents differ at once",
         {{"proj", "/home/ann/client/proj/"}, {"proj", "/home/ann/server/proj"}, {"web", "/w/web/"}},
         {"proj · client", "proj · server", "web"}},
        {"parents differ further up",
         {{"proj", "/a/x/proj/"}, {"proj", "/b/x/proj/"}, {"proj", "/c/y/proj/"}},
         {"proj · a/x", "proj · b/x", "proj · y"}},
        {"one lies deeper than the other", {{"proj", "/x/proj/"}, {"proj", "/w/x/proj/"}}, {"proj · x", "proj · w/x"}},
        {"a folder at the root", {{"proj", "/proj/"}, {"proj", "/srv/proj/"}}, {"proj · /", "proj · srv"}},
        {"one folder on two computers", {{"proj", "/srv/proj/"}, {"proj", "/srv/proj/"}}, {"proj", "proj"}},
        {"one folder written with and without its separator, beside another",
         {{"first", "/w/a/first"}, {"first", "/w/a/first/"}, {"first", "/w/b/first/"}},
         {"first · a", "first · a", "first · b"}},
        {"one folder written with and without its separator", {{"first", "/w/a/first"}, {"first", "/w/a/first/"}},
         {"first", "first"}},
    };
    for (const Case& c : cases) EXPECT_EQ(distinguishedNames(c.folders), c.shown) << c.what;
}

}  // namespace
}  // namespace kestrow
