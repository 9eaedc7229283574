/*
 * Checks how a typed path is split into a start, middle components and a last component, and how
 * those parts become a ranked list of folder choices. The choices come from two sources:
 * subfolders read through an in-memory reader, and known folders that have sessions. The fixture
 * holds both, and its helper hands them over at the moment of the call, so a test changes the
 * known folders, listings or budget first and asks afterwards. The reader records what it was
 * asked for, which lets tests check the number of reads too.
 */
#include "KestrowCore/Files/FolderPaths.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using Typed = FolderPaths::Typed;
using Start = Typed::Start;

}  // namespace

// Declared outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup,
// which does not look in there. A choice without a location prints "(none)".
void PrintTo(const FolderChoice& choice, std::ostream* out) {
    *out << choice.id() << " at " << (choice.url ? choice.url->string() : std::string("(none)"));
}

namespace {

// The last component is the one still being typed, so a trailing slash leaves it empty. A bare
// word without a slash is no path and gives no value.
TEST(FolderPathsTest, ParsesTypedPaths) {
    struct Case {
        std::string text;
        std::optional<Typed> typed;
    };
    const auto typed = [](Start start, std::vector<std::string> middle, std::string last) {
        return std::optional<Typed>(Typed{std::move(start), std::move(middle), std::move(last)});
    };
    // Surrounding whitespace is cut, while empty and "." components vanish and ".." stays. For
    // example, "app//lib/x" starts at the name app, drops the empty part between the slashes, and
    // leaves lib as the middle and x as the last component.
    const Case cases[] = {
        {"~", typed(Start::home(), {}, "")},
        {"~/", typed(Start::home(), {}, "")},
        {" ~/code/app \n", typed(Start::home(), {"code"}, "app")},
        {"~/code/", typed(Start::home(), {"code"}, "")},
        {"/", typed(Start::root(), {}, "")},
        {"//", typed(Start::root(), {}, "")},
        {"/Users/me/pro", typed(Start::root(), {"Users", "me"}, "pro")},
        {"/a/./b", typed(Start::root(), {"a"}, "b")},
        {"/a/../b", typed(Start::root(), {"a", ".."}, "b")},
        {"/a/.", typed(Start::root(), {"a"}, "")},
        {"/a/..", typed(Start::root(), {"a"}, "..")},
        {"app/src", typed(Start::named("app"), {}, "src")},
        {"app/", typed(Start::named("app"), {}, "")},
        {"app//lib/x", typed(Start::named("app"), {"lib"}, "x")},
        {"app/../x", typed(Start::named("app"), {".."}, "x")},
        {"My App/Sub Dir", typed(Start::named("My App"), {}, "Sub Dir")},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"app", std::nullopt},
        {"~app", std::nullopt},
        {"~app/x", std::nullopt},
        {"./x", std::nullopt},
        {"../x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FolderPaths::parse(c.text), c.typed);
    }
    EXPECT_TRUE(FolderPaths::parse("~/x")->isFromTheTop());
    EXPECT_TRUE(FolderPaths::parse("/x")->isFromTheTop());
    EXPECT_FALSE(FolderPaths::parse("app/x")->isFromTheTop());

    // The fixed seed makes a failing round repeatable on the same library.
    std::mt19937 random(18);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Lengths run from 0 to 23, so the empty text is covered as well.
        for (int index = round % 24; index > 0; --index) {
            // Every third round draws only from the five characters that matter to the parser,
            // which makes slashes and dots frequent: a drawn 7 gives 7 % 5 = 2, the dot. The other
            // rounds use arbitrary bytes, including ones that are not valid UTF-8.
            text.push_back(round % 3 == 0 ? "~/. a"[byte(random) % 5] : static_cast<char>(byte(random)));
        }
        // Having no value is a fine answer for random text; only what does parse must keep the
        // rules on components.
        if (const std::optional<Typed> parsed = FolderPaths::parse(text)) {
            for (const std::string& component : parsed->middle) {
                EXPECT_TRUE(!component.empty() && component != ".");
            }
            EXPECT_NE(parsed->last, ".");
        }
    }
}

TEST(FolderPathsTest, ChoiceIdentitiesAndTypedWords) {
    EXPECT_EQ(FolderChoice::create("/tmp/new/").id(), "create:/tmp/new");
    EXPECT_EQ(FolderChoice::noSessions("/tmp/x").id(), "none:/tmp/x");
    const FolderHit hit{ProjectRef{.path = "/w/app/"}, Date{}};
    // The identity of a choice with sessions comes from the project's path, not from the location
    // given beside it, so the same folder keeps its identity whether or not a location is known.
    EXPECT_EQ(FolderChoice::sessions(hit, fs::path("/a")).id(), "sessions:/w/app");
    EXPECT_EQ(FolderChoice::sessions(hit, fs::path("/a")).id(), FolderChoice::sessions(hit, std::nullopt).id());

    // The start, the middle and the last component are joined by spaces, with the root written as
    // nothing. The root with an empty last component is therefore a single space, and the home
    // folder gives "~ ".
    EXPECT_EQ(FolderPaths::typedText(Typed{Start::root(), {}, ""}), " ");
    EXPECT_EQ(FolderPaths::typedText(Typed{Start::home(), {}, ""}), "~ ");
    EXPECT_EQ(FolderPaths::typedText(Typed{Start::home(), {"code"}, "ap"}), "~ code ap");
    EXPECT_EQ(FolderPaths::typedText(Typed{Start::root(), {"usr"}, "lo"}), " usr lo");

    // Places count as equal by their first path alone and the earlier one stays, so the second
    // "/a" goes although its other path differs.
    EXPECT_EQ(FolderPaths::unique({{"/a", std::nullopt}, {"/a", "/b"}, {"/c", std::nullopt}}),
              (std::vector<FolderPaths::Place>{{"/a", std::nullopt}, {"/c", std::nullopt}}));
    EXPECT_EQ(FolderEntries::Folder("A", "/t"), FolderEntries::Folder("A", "/t"));
    EXPECT_EQ(FolderEntries({}, {"x"}, "/r"), FolderEntries({}, {"x"}, "/r"));
}

// Folders in memory: each path lists its folders (name, link target) and other names. Counts the
// reads and can be told that its budget is spent.
class FakeFolders final : public SubfolderReading {
public:
    struct Listing {
        std::vector<std::pair<std::string, std::optional<std::string>>> folders;
        std::vector<std::string> others;
    };

    // Listings are keyed without a trailing slash, so the path is trimmed before the lookup. The
    // read is recorded first, which means that asking for an unlisted folder counts as well; such
    // a folder answers with no value, as one that cannot be read.
    std::optional<FolderEntries> entries(const fs::path& folder) override {
        const std::string path = FilePathText::trimmed(folder.native());
        reads.push_back(path);
        const auto found = listings.find(path);
        if (found == listings.end()) {
            return std::nullopt;
        }
        std::vector<FolderEntries::Folder> folders;
        for (const auto& [name, target] : found->second.folders) {
            folders.emplace_back(name, target);
        }
        return FolderEntries(std::move(folders), found->second.others, path);
    }
    // Setting the budget to zero lets a test act out a walk that has no time left.
    Duration keystrokeBudget() const override { return budget; }

    std::map<std::string, Listing> listings;
    std::vector<std::string> reads;
    Duration budget = seconds(1.5);
};

class FolderChoicesTest : public ::testing::Test {
protected:
    // Several names begin with "co" in different case so that ranking can be seen, .config is
    // hidden, and linked points at a folder outside the home folder. The second list holds names
    // that are not folders.
    void SetUp() override {
        folders.listings["/home/me"] = {{{"co", std::nullopt},
                                         {"code", std::nullopt},
                                         {"Codex", std::nullopt},
                                         {"cold", std::nullopt},
                                         {"co-op", std::nullopt},
                                         {".config", std::nullopt},
                                         {"work", std::nullopt},
                                         {"linked", "/var/projects/app"}},
                                        {"a", "notes.txt"}};
        folders.listings["/home/me/work"] = {{{"Proj", std::nullopt}}, {}};
        folders.listings["/"] = {{{"home", std::nullopt}, {"var", std::nullopt}}, {}};
    }

    // The text must be one that parses, because the result is dereferenced unchecked. The home
    // folder is passed with a trailing slash, which the locations in the results also carry.
    std::vector<FolderChoice> choices(const std::string& text, std::size_t limit = FolderPaths::limit) {
        return FolderPaths::choices(*FolderPaths::parse(text), known, "/home/me/", folders, limit);
    }

    // The minutes are added to the default date, so a larger number means a more recently used
    // folder.
    static FolderSearch::Candidate candidate(const std::string& path, int minutes, bool missing = false) {
        ProjectRef project{.path = path};
        project.isMissing = missing;
        return FolderSearch::Candidate::of(FolderHit{project, Date{} + std::chrono::minutes(minutes)});
    }

    FakeFolders folders;
    std::vector<FolderSearch::Candidate> known;
};

TEST_F(FolderChoicesTest, ATrailingSlashListsTheFolderAndItsVisibleSubfolders) {
    const std::vector<FolderChoice> home = choices("~/");
    ASSERT_FALSE(home.empty());
    // With nothing typed after the slash, the folder itself comes first, ahead of its subfolders.
    EXPECT_EQ(home[0], FolderChoice::noSessions("/home/me/"));
    for (const FolderChoice& choice : home) {
        EXPECT_FALSE(choice.url->string().starts_with("/home/me/.")) << choice.url->string();
    }
    // The folder and its visible subfolders are enough to fill the list up to the limit.
    EXPECT_EQ(home.size(), FolderPaths::limit);

    const std::vector<FolderChoice> root = choices("/");
    // Unlike the home folder, the root is not offered itself; only its subfolders are.
    EXPECT_EQ(root, (std::vector<FolderChoice>{FolderChoice::noSessions("/home/"), FolderChoice::noSessions("/var/")}));
    // A last component of "." behaves as an empty one.
    EXPECT_EQ(choices("~/."), home);
}

TEST_F(FolderChoicesTest, RanksExactBeforeSessionsBeforeOtherBeginnings) {
    known = {candidate("/home/me/cold", 5)};
    const std::vector<FolderChoice> found = choices("~/co");
    // The exact name first, then the beginnings with sessions, then the others in the file
    // browsers' order with case ignored. An exact subfolder exists, so nothing is offered to make.
    EXPECT_EQ(found, (std::vector<FolderChoice>{
                         FolderChoice::noSessions("/home/me/co/"),
                         FolderChoice::sessions(known[0].hit, fs::path("/home/me/cold/")),
                         FolderChoice::noSessions("/home/me/co-op/"),
                         FolderChoice::noSessions("/home/me/code/"),
                         FolderChoice::noSessions("/home/me/Codex/"),
                     }));

    // Typing the leading dot brings hidden folders in. No folder is called exactly ".c", so making
    // one is offered too, after the match.
    const std::vector<FolderChoice> hidden = choices("~/.c");
    EXPECT_EQ(hidden, (std::vector<FolderChoice>{FolderChoice::noSessions("/home/me/.config/"),
                                                 FolderChoice::create("/home/me/.c/")}));
}

TEST_F(FolderChoicesTest, OffersToMakeOnlyAnchoredFoldersThatCanBeMade) {
    const std::vector<FolderChoice> fresh = choices("~/newname");
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh.back(), FolderChoice::create("/home/me/newname/"));

    // Through a folder that does not exist, the whole rest is offered.
    EXPECT_EQ(choices("~/missing/b/x"), (std::vector<FolderChoice>{FolderChoice::create("/home/me/missing/b/x/")}));
    // A file of that name stands in the way.
    EXPECT_EQ(choices("~/a/x"), std::vector<FolderChoice>{});
    EXPECT_EQ(choices("~/notes.txt"), std::vector<FolderChoice>{});
    // A named start never offers to make anything.
    known = {candidate("/home/me/work/Proj/app", 1)};
    for (const FolderChoice& choice : choices("proj/newname")) {
        EXPECT_NE(choice.kind, FolderChoice::Kind::create);
    }
}

TEST_F(FolderChoicesTest, NamedStartsAndLinkedSessionFolders) {
    // The first folder gives named starts below the home folder, the second is the real path
    // behind the link named linked, and the third is marked as missing.
    known = {candidate("/home/me/work/Proj/app", 1), candidate("/var/projects/app", 9),
             candidate("/elsewhere/gone", 3, true)};
    // Ancestors of known folders below the home folder, never above it.
    const std::vector<FolderChoice> named = choices("proj/");
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named[0], FolderChoice::noSessions("/home/me/work/Proj/"));

    // A project reached through a link is found by its real path, and listed once.
    folders.listings["/home/me/work/Proj"] = {{{"app", std::nullopt}}, {}};
    // Only linked begins with "li". Its target equals a known project, so the choice carries that
    // project's sessions under its real path, while its location stays the one reached through the
    // home folder. No folder is named exactly "li", hence the offer to make it.
    const std::vector<FolderChoice> linked = choices("~/li");
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[0].kind, FolderChoice::Kind::sessions);
    EXPECT_EQ(linked[0].hit->project.path, fs::path("/var/projects/app"));
    EXPECT_EQ(linked[0].url, fs::path("/home/me/linked/"));
    EXPECT_EQ(linked[1], FolderChoice::create("/home/me/li/"));

    // ".." names the parent without reading anything.
    folders.reads.clear();
    EXPECT_EQ(choices("~/.."), (std::vector<FolderChoice>{FolderChoice::noSessions("/home/")}));
    EXPECT_TRUE(folders.reads.empty());
}

TEST_F(FolderChoicesTest, FallsBackToTheKnownFoldersWhenTheWalkFindsNothing) {
    known = {candidate("/srv/alpha/code", 1), candidate("/srv/beta/code", 2), candidate("/srv/gamma", 3)};
    // Without any budget the walk may not read a single folder, so the answer has to come from the
    // known folders alone.
    folders.budget = Duration::zero();
    const std::vector<FolderChoice> fallback = choices("~/co");
    EXPECT_TRUE(folders.reads.empty());
    // Ranked as the switcher's folder search ranks them: newest first within a tier.
    ASSERT_EQ(fallback.size(), 2u);
    // Both matches have a last component beginning with "co"; beta was used at minute 2 and alpha
    // at minute 1, so beta leads. Found by search and not by the walk, they have no location.
    EXPECT_EQ(fallback[0], FolderChoice::sessions(known[1].hit, std::nullopt));
    EXPECT_EQ(fallback[1], FolderChoice::sessions(known[0].hit, std::nullopt));

    // A named start that names no place: /srv has too few components to be one.
    folders.budget = seconds(1.5);
    EXPECT_EQ(choices("srv/"), (std::vector<FolderChoice>{FolderChoice::sessions(known[2].hit, std::nullopt),
                                                          FolderChoice::sessions(known[1].hit, std::nullopt),
                                                          FolderChoice::sessions(known[0].hit, std::nullopt)}));
    // One that does is a starting place, and its sessions are found there.
    EXPECT_EQ(choices("gamma/"), (std::vector<FolderChoice>{FolderChoice::sessions(known[2].hit, fs::path("/srv/gamma/"))}));
}

TEST_F(FolderChoicesTest, ReadsAtMostSixteenFolders) {
    // A path twenty folders deep needs a read per folder; the walk stops reading after sixteen.
    folders.listings["/deep"] = {{{"d", std::nullopt}}, {}};
    std::string typed = "/deep";
    // Each pass adds one more level holding a single subfolder "d", so the chain never breaks and
    // only the cap on reads can end the walk early.
    for (int depth = 0; depth < 20; ++depth) {
        folders.listings[typed + "/d"] = {{{"d", std::nullopt}}, {}};
        typed += "/d";
    }
    folders.reads.clear();
    (void)choices(typed + "/");
    // The resulting choices do not matter here; the recorded reads alone show whether the cap
    // holds.
    EXPECT_LE(folders.reads.size(), 16u);
}

}  // namespace
}  // namespace kestrow
