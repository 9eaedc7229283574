/*
 * Checks how typed words are matched to console places, and how a numbered listing is paged and
 * looked up. The first test is a table: the words and candidates of a row go through
 * ConsolePlaceMatch::match, and the outcome is compared with the expected kind and places. The
 * second drives one listing whose state moves on with each page request, so its statements depend
 * on their order. Its table of numbers and times then relies on the pages having been handed out
 * to the end.
 */
#include "KestrowCore/Console/ConsoleListing.h"
#include "KestrowCore/Console/ConsolePlace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

using MatchKind = ConsolePlaceMatch::Kind;

// The machine goes into the key's path too, so folders of one name on two machines get different
// scopes: folder("api", "mini") is keyed /work/api@mini/, folder("api") is keyed /work/api/.
ConsolePlace folder(const std::string& name, std::optional<std::string> machine = std::nullopt) {
    return {ConsoleScope::folder(ProjectKey(std::nullopt, "/work/" + name + (machine ? "@" + *machine : "") + "/")), name,
            machine};
}
ConsolePlace project(const std::string& name) { return {ConsoleScope::project(UserProjectID{"p-" + name}), name, std::nullopt}; }

TEST(ConsolePlaceMatch, WordsNameOnePlaceSeveralSomeNearOrNone) {
    ConsolePlace apiFolder = folder("api");
    ConsolePlace apiOnMini = folder("api", "mini");
    ConsolePlace apiProject = project("api");
    ConsolePlace resume = folder("résumé");
    ConsolePlace invoice = folder("invoice tool");
    ConsolePlace web = folder("web");
    ConsolePlace webTools = folder("web tools", "mini");
    struct Case {
        std::string words;
        std::vector<ConsolePlace> among;
        ConsolePlaceMatch match;
    };
    // Case, accents, character width and extra spaces don't matter. An exact name beats a longer
    // one: "web" gives one place, while "we" gives both as near. A project wins over a folder of
    // its name, and the machine's name settles a tie between folders. Expected places keep the
    // order of the candidates.
    std::vector<Case> cases = {
        {"", {apiFolder, web}, {}},
        {" \t\n", {apiFolder, web}, {}},
        {"Invoice   Tool", {web, invoice}, {MatchKind::one, {invoice}}},
        {"Resume", {resume}, {MatchKind::one, {resume}}},
        {"ＲＥＳＵ", {web, resume}, {MatchKind::near, {resume}}},
        {"api", {apiFolder, apiProject}, {MatchKind::one, {apiProject}}},
        {"api", {apiOnMini, web, apiFolder}, {MatchKind::several, {apiOnMini, apiFolder}}},
        {"api on mini", {apiFolder, apiOnMini}, {MatchKind::one, {apiOnMini}}},
        {"on mini", {apiFolder, apiOnMini, web, webTools}, {MatchKind::near, {apiOnMini, webTools}}},
        {"web", {webTools, web}, {MatchKind::one, {web}}},
        {"we", {webTools, web}, {MatchKind::near, {webTools, web}}},
        {"nothing", {apiFolder, web}, {}},
    };
    for (const Case& testCase : cases) {
        ConsolePlaceMatch match = ConsolePlaceMatch::match(testCase.words, testCase.among);
        EXPECT_EQ(match.kind, testCase.match.kind) << "«" << testCase.words << "»";
        EXPECT_TRUE(match == testCase.match) << "«" << testCase.words << "»";
    }
    EXPECT_EQ(apiOnMini.label(), "api on mini");
}

TEST(ConsoleListing, PagesOfTenAndNumbersOnlyAmongTheItemsSentWhileFresh) {
    // A fixed instant instead of the current time, so the age checks come out the same on every
    // run.
    Date noon = Date{} + std::chrono::hours(24 * 365 * 30);
    std::vector<ConsoleListing::Item> items;
    for (int index = 0; index < 23; ++index) {
        items.push_back(ConsoleListing::Item::session(SessionKey::session(ProviderID::claude, "s" + std::to_string(index))));
    }
    ConsoleListing listing(items, noon);
    EXPECT_EQ(listing.firstPage(), (ConsoleListing::Range{0, 10}));
    // Ten items have been sent so far, so 11 is out of range although the listing holds 23; the
    // last field is the highest number sent.
    EXPECT_EQ(ConsoleListing::lookup(11, listing, noon), (ConsoleListing::Lookup{ConsoleListing::Lookup::Kind::outOfRange, std::nullopt, 10}));
    EXPECT_EQ(listing.nextPage(), (ConsoleListing::Range{10, 20}));
    EXPECT_TRUE(listing.hasMore());
    EXPECT_EQ(listing.nextPage(), (ConsoleListing::Range{20, 23}));
    EXPECT_FALSE(listing.hasMore());
    EXPECT_EQ(listing.nextPage(), std::nullopt);
    // Numbers count from 1 while ranges and items count from 0.
    EXPECT_EQ(ConsoleListing::lookup(23, listing, noon).item, items[22]);

    using Lookup = ConsoleListing::Lookup;
    struct Case {
        int number;
        std::chrono::seconds at;
        Lookup::Kind kind;
    };
    // Age is judged before the number, so 0 at 1800 seconds is stale, not out of range. A lookup
    // up to 60 seconds before the listing's own time still counts as fresh.
    for (const Case& testCase : std::vector<Case>{{1, std::chrono::seconds(1799), Lookup::Kind::item},
                                                  {1, std::chrono::seconds(1800), Lookup::Kind::stale},
                                                  {1, std::chrono::seconds(-60), Lookup::Kind::item},
                                                  {1, std::chrono::seconds(-61), Lookup::Kind::stale},
                                                  {0, std::chrono::seconds(0), Lookup::Kind::outOfRange},
                                                  {24, std::chrono::seconds(0), Lookup::Kind::outOfRange},
                                                  {0, std::chrono::seconds(1800), Lookup::Kind::stale}}) {
        EXPECT_EQ(ConsoleListing::lookup(testCase.number, listing, noon + testCase.at).kind, testCase.kind)
            << testCase.number << " at " << testCase.at.count();
    }
    // No listing is stale, but an empty one is out of range with 0 as its highest number.
    EXPECT_EQ(ConsoleListing::lookup(3, std::nullopt, noon).kind, Lookup::Kind::stale);
    EXPECT_EQ(ConsoleListing::lookup(1, ConsoleListing({}, noon), noon),
              (Lookup{Lookup::Kind::outOfRange, std::nullopt, 0}));
}

}  // namespace
}  // namespace kestrow
