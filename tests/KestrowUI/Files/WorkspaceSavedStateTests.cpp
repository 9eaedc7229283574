/*
 * Checks how the workspace's tabs and layout survive as JSON, from parsing to restoring and saving
 * again. SavedState::fromJson accepts or refuses a whole document; restore applies the geometry
 * and stages the tabs by root; follow turns a root's staged tabs into live ones; savedState merges
 * live and staged roots for writing. The order of restore and follow matters: a root that already
 * has live tabs keeps them, and its staged ones are not used.
 */
#include "tests/KestrowUI/Files/WorkspaceTesting.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using State = WorkspaceFiles::SavedState;
using json = nlohmann::json;

TEST(WorkspaceSavedState, ReadsOnlyWhatItWritesAndRefusesTheRest) {
    // The "later" key stands for one the reader does not know: it is ignored rather than refused,
    // and is lost on writing, hence its removal from the expected JSON below. The empty
    // "expandedFolders" list has to survive the round trip.
    const json full = json::parse(R"({"panelVisible": true, "panelWidth": 300.5, "placement": "beside",
        "editorFraction": 0.3, "openFiles": {"/p": "/p/a"}, "openTabs": {"/p": ["/p/a", "/p/b"]},
        "expandedFolders": {"/p": []}, "previewTabs": {"/p": ["/p/b"]},
        "remoteRoots": [{"machine": "box", "root": "/r", "openTabs": ["/r/x"], "openFile": "/r/x"}], "later": 1})");
    const auto read = State::fromJson(full);
    ASSERT_TRUE(read);
    json written = full;
    written.erase("later");
    EXPECT_EQ(read->toJson(), written);
    EXPECT_EQ(State::fromJson(read->toJson()), read);
    EXPECT_EQ(State::fromJson(json::object())->toJson(), json::object()) << "nothing absent is written, nor null";

    // Each text holds one fault: a wrong type, an unknown placement, a machine root lacking its
    // machine or its root, or a malformed machine id. One such fault refuses the whole state; the
    // bad entry is not skipped to keep the rest.
    const char* refused[] = {
        R"([])",
        R"({"panelVisible": "yes"})",
        R"({"panelWidth": "wide"})",
        R"({"placement": "above"})",
        R"({"openFiles": {"/p": ["/p/a"]}})",
        R"({"openTabs": {"/p": "/p/a"}})",
        R"({"openTabs": {"/p": [1]}})",
        R"({"remoteRoots": {}})",
        R"({"remoteRoots": [{"root": "/r"}]})",
        R"({"remoteRoots": [{"machine": "box"}]})",
        R"({"remoteRoots": [{"machine": "Not An Id", "root": "/r"}]})",
        R"({"remoteRoots": [{"machine": "box", "root": "/r", "openFile": ["/r/x"]}]})",
    };
    for (const char* text : refused) EXPECT_FALSE(State::fromJson(json::parse(text))) << text;
}

// Only for text that fromJson accepts, as the result is dereferenced without a check.
State decoded(const char* text) { return *State::fromJson(json::parse(text)); }

// A restore puts the geometry back at once and stages every root's tabs until the root is shown;
// then only the front tab is read.
TEST(WorkspaceFilesRestore, StagesTabsAndReadsOnlyTheFrontOne) {
    WorkspaceFixture f;
    for (const char* name : {"/p/a", "/p/b", "/p/c", "/p/abc/x", "/q/z"}) f.local->put(name, name);
    WorkspaceFiles& files = *f.files;
    files.restore(decoded(R"({"panelWidth": 100, "editorFraction": 0.95, "placement": "beside",
        "openTabs": {"/p/": ["/p/a", "/p/b", "/p/c", "/p/b", "/p/abc/x", "/q/z"], "/p/ab": ["/p/abc/x"]},
        "openFiles": {"/p/": "/p/b", "/q": "/q/z", "/r": "/r/y"}, "previewTabs": {"/p/": ["/p/c"]},
        "remoteRoots": [{"machine": "box", "root": "/m", "openTabs": ["/m/1"]},
                        {"machine": "gone", "root": "/m", "openTabs": ["/m/1"]}]})"),
                  [](const MachineID& machine) { return machine.rawValue() == "box"; });
    // Both values are brought into range: a width of 100 is raised to 160, and a fraction of 0.95
    // is lowered to 0.85.
    EXPECT_EQ(files.panelWidth.get(), 160);
    EXPECT_EQ(files.editorFraction.get(), 0.85);
    EXPECT_EQ(files.placement.get(), WorkspaceFiles::Placement::beside);
    EXPECT_TRUE(files.editors.get().empty());

    // The state was saved under "/p/" but is found for "/p". Of its six paths, the second "/p/b"
    // and the outside "/q/z" fall away, leaving four tabs. The star marks the front tab, which
    // comes from "openFiles".
    files.follow(std::filesystem::path("/p"), std::nullopt);
    EXPECT_EQ(WorkspaceFixture::strip(files), (std::vector<std::string>{"/p/a", "/p/b*", "/p/c", "/p/abc/x"}))
        << "a path outside the root and a second tab of one file are dropped";
    EXPECT_TRUE(WorkspaceFixture::tabOf(files, "/p/c")->showsPreview);
    // Only the front tab's file is read (opened in the store); the others wait to be brought forward.
    const auto opened = [&] { return f.services->buffers()->buffers.get().size(); };
    // The store gains a buffer for each file opened, so its size counts the reads. With four tabs
    // and the front one read, three remain in unread.
    ASSERT_TRUE(turnUntil([&] { return files.editor()->content.isText(); }));
    EXPECT_EQ(opened(), 1u);
    EXPECT_EQ(files.unread.size(), 3u);
    files.selectTab(WorkspaceFixture::tabOf(files, "/p/c")->id, false);
    ASSERT_TRUE(turnUntil([&] { return files.editor()->content.isText(); }));
    EXPECT_EQ(opened(), 2u);
    EXPECT_EQ(WorkspaceFixture::tabOf(files, "/p/a")->content.kind, WorkspaceFiles::EditorContent::Kind::loading);

    // The root /p/ab only has /p/abc/x, which is not inside it: nothing opens there.
    files.follow(std::filesystem::path("/p/ab"), std::nullopt);
    // "/p/abc/x" does begin with the text "/p/ab", so the test of what lies inside a root has to
    // compare whole path components.
    EXPECT_TRUE(files.tabs().empty());
    // One "openFiles" path without "openTabs" is the root's one tab.
    files.follow(std::filesystem::path("/q"), std::nullopt);
    EXPECT_EQ(WorkspaceFixture::strip(files), std::vector<std::string>{"/q/z*"});

    // Saved while /q is shown, so /p's tabs must be remembered after the switch. They are written
    // under "/p" without the slash, and the front file is now /p/c, because that tab was selected
    // last.
    const State saved = files.savedState();
    const json written = saved.toJson();
    EXPECT_EQ(written["openTabs"]["/p"], (json{"/p/a", "/p/b", "/p/c", "/p/abc/x"}));
    EXPECT_EQ(written["openFiles"]["/p"], "/p/c");
    EXPECT_EQ(written["previewTabs"]["/p"], json{"/p/c"});
    EXPECT_EQ(written["openFiles"]["/r"], "/r/y") << "a root never shown is written back as it was staged";
    ASSERT_EQ(written["remoteRoots"].size(), 1u) << "a machine the window no longer lists is dropped";
    // The lists and the front file that this root never had are left out, not written as empty.
    EXPECT_EQ(written["remoteRoots"][0], (json{{"machine", "box"}, {"root", "/m"}, {"openTabs", {"/m/1"}}}));
}

TEST(WorkspaceFilesRestore, SavesLiveTabsOverStagedOnesAndSortsMachineRoots) {
    WorkspaceFixture f;
    f.local->put("/p/new", "n");
    WorkspaceFiles& files = *f.files;
    // With no root shown and nothing restored, only the geometry defaults are written, without any
    // key for tabs or folders.
    EXPECT_EQ(files.savedState().toJson(),
              (json{{"panelVisible", false}, {"panelWidth", 240.0}, {"placement", "below"}, {"editorFraction", 0.45}}));
    // The root is shown and given a tab before the restore, so that the staged "/p/old" meets a
    // live "/p/new".
    files.follow(std::filesystem::path("/p"), std::nullopt);
    ASSERT_TRUE(f.openLoaded("/p/new"));
    files.restore(decoded(R"({"openTabs": {"/p": ["/p/old"]}, "expandedFolders": {"/s/": []},
        "remoteRoots": [{"machine": "box", "root": "/z/", "openTabs": ["/z/1"], "previewTabs": ["/z/1"],
                         "openFile": "/z/1", "expandedFolders": ["/z/d"]},
                        {"machine": "box", "root": "/\u00e9", "openTabs": ["/\u00e9/1"]},
                        {"machine": "box", "root": "/e\u0301a", "openTabs": ["/e\u0301a/1"]},
                        {"machine": "alpha", "root": "/y", "openTabs": ["/y/1"]}]})"),
                  [](const MachineID&) { return true; });
    // The root had tabs when its staged ones came: they stay staged, and the live ones are saved.
    EXPECT_EQ(WorkspaceFixture::strip(files), std::vector<std::string>{"/p/new*"});
    const auto written = files.savedState().toJson();
    EXPECT_EQ(written["openTabs"], (json{{"/p", {"/p/new"}}}));
    // The root was never shown, so its key keeps the trailing slash, unlike the machine root
    // "/z/", which is written as "/z".
    EXPECT_EQ(written["expandedFolders"]["/s/"], json::array()) << "kept as saved, empty list and all";
    std::vector<std::pair<std::string, std::string>> order;
    for (const auto& root : written["remoteRoots"]) order.emplace_back(root["machine"], root["root"]);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                         {"alpha", "/y"}, {"box", "/z"}, {"box", "/\u00e9"}, {"box", "/e\u0301a"}}))
        << "by machine, then by root as composed text";
    // Every field of a machine root that was never shown comes back, with only the root's trailing
    // slash gone.
    EXPECT_EQ(written["remoteRoots"][1],
              (json{{"machine", "box"}, {"root", "/z"}, {"openTabs", {"/z/1"}}, {"previewTabs", {"/z/1"}},
                    {"openFile", "/z/1"}, {"expandedFolders", {"/z/d"}}}));
}

}  // namespace
}  // namespace kestrow::testing
