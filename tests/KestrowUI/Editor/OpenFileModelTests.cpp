/*
 * Drives OpenFileModel with scripted file systems in place of a disk, and checks what the finder
 * lists, selects and reports while listings arrive, fail or are dropped. The tests script a
 * listing for a root, load it through Finder, then turn the event loop until the model's results
 * match. Listings can be held back, so the state between asking and answering can be looked at and
 * then let go on.
 */
#include "KestrowUI/Editor/OpenFileModel.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::ScriptedProjectFileSystem;
using testing::turnUntil;

// Keeps the results in their order, so comparing with a vector checks the ranking as well as which
// files are there.
std::vector<std::string> pathsOf(const std::vector<FileMatch::Result>& results) {
    std::vector<std::string> paths;
    for (const auto& result : results) paths.push_back(result.path);
    return paths;
}

struct Finder {
    std::shared_ptr<ScriptedProjectFileSystem> local = std::make_shared<ScriptedProjectFileSystem>();
    std::shared_ptr<ScriptedProjectFileSystem> remote =
        std::make_shared<ScriptedProjectFileSystem>(MachineID::fromRawValue("box"));
    std::shared_ptr<OpenFileModel> model = OpenFileModel::make();
    std::set<std::string> onDisk;

    Finder() {
        // Reads onDisk at each call, so a test may fill it after the model is made. It captures
        // this Finder: a copy would share the model, whose hook would still ask the first one's
        // set.
        model->exists = [this](const std::filesystem::path& path) { return onDisk.contains(path.string()); };
    }
    void load(const std::string& root, std::vector<std::string> unsaved = {}, std::vector<std::string> recent = {},
              bool onMachine = false) {
        // The machine ID, the file system and the label must change together: a location on "box"
        // is loaded through remote and named "build-box", a local one goes through local with no
        // label.
        const FileLocation location{onMachine ? MachineID::fromRawValue("box") : std::nullopt, root};
        model->load(location, onMachine ? remote : local, true, std::move(unsaved), std::move(recent),
                    onMachine ? std::optional<std::string>("build-box") : std::nullopt);
    }
    bool shows(const std::vector<std::string>& paths) {
        return turnUntil([&] { return pathsOf(model->results.get()) == paths; });
    }
};

TEST(OpenFileModel, AnEmptyQueryListsUnsavedThenRecentThenTheShortestPaths) {
    Finder finder;
    finder.local->setListing("/p", {{"src/app/main.c", "README.md", "docs/a.md"}, true, std::nullopt});
    // gone.txt is not on the disk, so as a recent file it is left out. new.txt is not there
    // either, yet shows, since it is unsaved. README.md is both unsaved and recent and must take
    // one row only.
    finder.onDisk = {"/p/README.md"};
    finder.local->holdListings(true);
    finder.load("/p/", {"new.txt", "README.md"}, {"README.md", "gone.txt"});
    // Before the listing lands, the unsaved and recent files already show.
    EXPECT_TRUE(finder.shows({"new.txt", "README.md"}));
    finder.local->holdListings(false);
    EXPECT_TRUE(finder.shows({"new.txt", "README.md", "docs/a.md", "src/app/main.c"}));
    EXPECT_FALSE(finder.model->isLoading.get());
    // The listing is handed out in its own order, not the ranked one, and only for the root and
    // machine it was read from. The load gave "/p/", the question says "/p": the closing slash
    // makes no difference.
    EXPECT_EQ(finder.model->listedPaths({std::nullopt, "/p"}),
              std::optional(std::vector<std::string>{"src/app/main.c", "README.md", "docs/a.md"}));
    EXPECT_FALSE(finder.model->listedPaths({std::nullopt, "/q"}));
    EXPECT_FALSE(finder.model->listedPaths({MachineID::fromRawValue("box"), "/p"}));

    // Blanks only count as no query; spaces between letters are ignored by the matcher.
    finder.model->setQuery("  \t");
    EXPECT_TRUE(finder.shows({"new.txt", "README.md", "docs/a.md", "src/app/main.c"}));
    finder.model->setQuery("m a i n");
    EXPECT_TRUE(finder.shows({"src/app/main.c"}));

    // Sixty unsaved files: only the first fifty, and nothing recent.
    std::vector<std::string> many;
    for (int n = 0; n < 60; ++n) many.push_back("u" + std::to_string(n));
    const auto rows = OpenFileModel::unqueried(many, {"README.md"}, {}, OpenFileModel::limit);
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows.back().path, "u49");
}

TEST(OpenFileModel, TheSelectionStaysInsideTheResultsAndEachRankingSelectsTheFirst) {
    Finder finder;
    finder.local->setListing("/p", {{"a", "bb", "ccc"}, true, std::nullopt});
    finder.load("/p");
    ASSERT_TRUE(finder.shows({"a", "bb", "ccc"}));
    // From row 0 the steps reach 1 and 2; the third has no row to go to and stays at 2.
    for (int n = 0; n < 3; ++n) finder.model->selectNext();
    EXPECT_EQ(finder.model->selection.get(), 2u);
    EXPECT_EQ(finder.model->selectedPath(), "ccc");
    // The selection stood at 2, past the end of the single row this query leaves, so a new ranking
    // has to set it back to 0.
    finder.model->setQuery("b");
    ASSERT_TRUE(finder.shows({"bb"}));
    EXPECT_EQ(finder.model->selection.get(), 0u);
    finder.model->selectPrevious();
    EXPECT_EQ(finder.model->selection.get(), 0u);
    finder.model->setQuery("zzz");
    ASSERT_TRUE(finder.shows({}));
    finder.model->selectNext();
    // With no rows the index is still 0, which names nothing: selectedPath is what tells an empty
    // list from a selected first row.
    EXPECT_EQ(finder.model->selection.get(), 0u);
    EXPECT_FALSE(finder.model->selectedPath());
}

TEST(OpenFileModel, AMachineThatCannotBeListedKeepsTheFilesListedBefore) {
    Finder finder;
    finder.remote->setListing("/srv", {{"a.txt"}, true, std::nullopt});
    finder.load("/srv", {}, {}, true);
    ASSERT_TRUE(finder.shows({"a.txt"}));
    finder.remote->setListing("/srv", {{}, false, "The computer is not connected, so its files can't be listed."});
    finder.load("/srv", {}, {}, true);
    // Waits for the load to end rather than for the rows: a.txt already shows from the first load,
    // so the rows can't tell that the second answer came.
    ASSERT_TRUE(turnUntil([&] { return !finder.model->isLoading.get(); }));
    EXPECT_TRUE(finder.shows({"a.txt"}));
    EXPECT_FALSE(finder.model->isComplete.get());
    // The scripted reason begins with "The computer"; the machine's label takes the place of those
    // words, and a sentence about the older files is added.
    EXPECT_EQ(finder.model->notice.get(),
              "build-box is not connected, so its files can't be listed. These are the files as last listed.");

    // On this computer an empty listing is what there is.
    finder.local->setListing("/p", {{"b.txt"}, true, std::nullopt});
    finder.load("/p");
    ASSERT_TRUE(finder.shows({"b.txt"}));
    finder.local->setListing("/p", {{}, false, "Its files can't be listed."});
    finder.load("/p");
    EXPECT_TRUE(finder.shows({}));
    EXPECT_EQ(finder.model->notice.get(), "Its files can't be listed.");
}

TEST(OpenFileModel, OnlyTheCurrentRootsLatestListingIsTaken) {
    Finder finder;
    finder.local->setListing("/p", {{"from-p"}, true, std::nullopt});
    finder.local->setListing("/q", {{"from-q"}, true, std::nullopt});
    finder.local->holdListings(true);
    finder.load("/p");
    finder.model->setQuery("from");
    // The request for /p must have reached the file system before the root changes, or there would
    // be no late answer to refuse.
    ASSERT_TRUE(turnUntil([&] { return finder.local->listingsWaiting() == 1; }));
    finder.load("/q");
    EXPECT_EQ(finder.model->query.get(), "") << "another root starts over";
    // Both requests now wait, so letting them go delivers an answer for /p too, and only the one
    // for /q may show.
    ASSERT_TRUE(turnUntil([&] { return finder.local->listingsWaiting() == 2; }));
    finder.local->holdListings(false);
    ASSERT_TRUE(finder.shows({"from-q"}));
    EXPECT_FALSE(finder.model->isLoading.get());

    // Stopping drops the answer under way and keeps what is shown.
    finder.local->setListing("/q", {{"later"}, true, std::nullopt});
    finder.local->holdListings(true);
    finder.load("/q");
    EXPECT_TRUE(finder.model->isLoading.get());
    ASSERT_TRUE(turnUntil([&] { return finder.local->listingsWaiting() == 1; }));
    finder.model->stop();
    EXPECT_FALSE(finder.model->isLoading.get());
    finder.local->holdListings(false);
    ASSERT_TRUE(turnUntil([&] { return finder.local->listingsWaiting() == 0; }));
    // That nothing happens can't be waited for, so a late answer gets twenty turns of the event
    // loop in which it could wrongly replace from-q.
    for (int n = 0; n < 20; ++n) QCoreApplication::processEvents();
    EXPECT_EQ(pathsOf(finder.model->results.get()), std::vector<std::string>{"from-q"});
}

}  // namespace
}  // namespace kestrow
