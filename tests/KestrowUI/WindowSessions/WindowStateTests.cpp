/*
 * Checks how a WindowState is read from JSON text and written back. A table of small records
 * settles which texts are refused outright, and the tests after it look at what a read record
 * holds. Damage has two outcomes here: a wrong shape in a field makes the read return nothing,
 * while a bad entry in the unended or savedNothing lists is dropped and its neighbours stay. The
 * last tests write states out and read them again, so the two directions are held to the same
 * rules for absent fields, repeated tabs and texts that are not UTF-8.
 */
#include "KestrowUI/WindowSessions/WindowState.h"


#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestrow {
namespace {

// One row of the decoding table. The name becomes part of the test's name, so it has to be unique
// and made of letters, digits or underscores, as GoogleTest demands.
struct DecodeCase {
    const char* name;
    const char* json;
    // Says whether a value comes back at all; what the value then holds is left to the separate
    // tests below.
    bool decodes;
};

class WindowStateDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(WindowStateDecoding, AcceptsOrRefusesTheRecord) {
    const auto& c = GetParam();
    // The record is streamed into the failure message, since the case name alone does not show
    // which text was misread.
    EXPECT_EQ(WindowState::fromJsonText(c.json).has_value(), c.decodes) << c.json;
}

// Null counts as absent, so it passes for an optional field and fails for recent, which must be
// there. Numbers are held to their type but not to a range: a card size of 1.5 is refused, 7 is
// read.
INSTANTIATE_TEST_SUITE_P(
    Records, WindowStateDecoding,
    ::testing::Values(
        DecodeCase{"minimal", R"({"recent": [], "sidebarVisible": true})", true},
        DecodeCase{"noRecent", R"({"sidebarVisible": true})", false},
        DecodeCase{"nullRecent", R"({"recent": null, "sidebarVisible": true})", false},
        DecodeCase{"noSidebarVisible", R"({"recent": []})", false},
        DecodeCase{"nullOptionals", R"({"recent": [], "sidebarVisible": false, "openSession": null, "frame": null,
                                        "filters": null, "shells": null, "unended": null})", true},
        DecodeCase{"unknownKey", R"({"recent": [], "sidebarVisible": true, "later": 3})", true},
        DecodeCase{"recentNotTexts", R"({"recent": [1], "sidebarVisible": true})", false},
        DecodeCase{"widthAsText", R"({"recent": [], "sidebarVisible": true, "sidebarWidth": "300"})", false},
        DecodeCase{"cardSizeFraction", R"({"recent": [], "sidebarVisible": true, "overviewCardSize": 1.5})", false},
        DecodeCase{"cardSizeSeven", R"({"recent": [], "sidebarVisible": true, "overviewCardSize": 7})", true},
        DecodeCase{"showArchivedText", R"({"recent": [], "sidebarVisible": true, "filters": {"showArchived": "yes"}})", false},
        DecodeCase{"unknownPlacement", R"({"recent": [], "sidebarVisible": true, "shells": {"placement": "above"}})", false},
        DecodeCase{"unendedNotArray", R"({"recent": [], "sidebarVisible": true, "unended": {}})", false},
        DecodeCase{"notJson", R"({"recent": [], )", false},
        DecodeCase{"notObject", R"([])", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowState, MinimalRecordLeavesEveryOtherFieldAbsentAndEmptySubRecordsTakeDefaults) {
    auto minimal = WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true})");
    ASSERT_TRUE(minimal);
    // Equality with a default-built state also pins the defaults: no recent tabs, a visible
    // sidebar, and optionals without a value.
    EXPECT_EQ(*minimal, WindowState{});

    auto empties = WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true, "filters": {}, "shells": {}})");
    ASSERT_TRUE(empties);
    // An empty object is not the same as a missing key: the optional is filled, with defaults
    // inside. Comparing the optional with a plain value fails if it is empty, so presence is
    // tested too.
    EXPECT_EQ(empties->filters, WindowState::Filters{false});
    EXPECT_EQ(empties->shells, WindowState::ShellLayout{});
}

// What a tab kept of its held session is read back whole or not at all: an entry whose agent or
// folder is missing, unknown, empty or relative is dropped alone, never given a default.
TEST(WindowState, AnUnendedEntrysHeldSessionIsReadBackWholeOrTheEntryIsDropped) {
    // Of these eight entries two survive. The entry "none" names neither provider nor folder,
    // which is a complete entry without a held session; naming one of the two is not. "Codex"
    // fails because provider names are matched with their case.
    auto state = WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true, "unended": [
        {"tab": "whole", "provider": "codex", "folder": "/srv/app"},
        {"tab": "none"},
        {"tab": "noFolder", "provider": "codex"},
        {"tab": "noProvider", "folder": "/srv/app"},
        {"tab": "emptyFolder", "provider": "codex", "folder": ""},
        {"tab": "relativeFolder", "provider": "codex", "folder": "srv/app"},
        {"tab": "unknownProvider", "provider": "Codex", "folder": "/srv/app"},
        {"tab": "folderNotText", "provider": "codex", "folder": 7}]})");
    ASSERT_TRUE(state && state->unended);
    // Has to stop the test when it fails, because at(1) below would throw on a shorter list.
    ASSERT_EQ(state->unended->size(), 2u);
    EXPECT_EQ(state->unended->at(0).tab, "whole");
    EXPECT_EQ(state->unended->at(0).held, (WindowState::Held{ProviderID::codex, "/srv/app"}));
    EXPECT_EQ(state->unended->at(1).tab, "none");
    EXPECT_FALSE(state->unended->at(1).held);
}

// A tab kept as one that saved nothing is read back with its whole session or dropped alone; a
// list that is no array fails the record, and the entries are written back as read.
TEST(WindowState, ASavedNothingEntryIsReadBackWholeOrDroppedAlone) {
    // Unlike in the unended list, a session is required here, so "claude:none" is dropped too. Six
    // entries go in and one is left.
    auto state = WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true, "savedNothing": [
        {"tab": "claude:whole", "provider": "claude", "folder": "/srv/docs"},
        {"tab": "claude:none"},
        {"tab": "claude:relative", "provider": "claude", "folder": "docs"},
        {"provider": "claude", "folder": "/srv/docs"},
        {"tab": 3, "provider": "claude", "folder": "/srv/docs"},
        "claude:text"]})");
    ASSERT_TRUE(state && state->savedNothing);
    EXPECT_EQ(*state->savedNothing,
              (std::vector<WindowState::SavedNothing>{{"claude:whole", WindowState::Held{ProviderID::claude, "/srv/docs"}}}));
    // Both sides are optionals, and state is known to be filled, so a failed second read cannot
    // pass as equal.
    EXPECT_EQ(WindowState::fromJsonText(state->jsonText()), state);
    EXPECT_FALSE(WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true, "savedNothing": {"tab": "claude:a"}})"));
    auto none = WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->savedNothing);
    // An absent list must leave no key behind, not even one holding null.
    EXPECT_EQ(none->jsonText().find("savedNothing"), std::string::npos);
}

TEST(WindowState, DropsABadUnendedEntryAloneButABadFilesRecordFailsTheWhole) {
    // Three of the four entries fall, each for its own reason: no tab, an execution that is not an
    // id, and a number where an object belongs. An execution that is simply missing is fine, as
    // "claude:a" shows.
    auto state = WindowState::fromJsonText(R"({"recent": ["claude:a"], "sidebarVisible": true,
        "unended": [{"execution": "x"}, {"tab": "claude:a"}, {"tab": "claude:b", "execution": "not an id"}, 5]})");
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->unended);
    ASSERT_EQ(state->unended->size(), 1u);
    EXPECT_EQ(state->unended->front().tab, "claude:a");
    EXPECT_FALSE(state->unended->front().execution);
    EXPECT_EQ(state->recent, std::vector<std::string>{"claude:a"});

    // The files part is one object, so there is no smaller piece to drop: a wrong shape or an
    // unknown placement costs the whole record. Null again means absent.
    EXPECT_FALSE(WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true, "files": [1, 2]})"));
    EXPECT_FALSE(WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true, "files": {"placement": "above"}})"));
    auto noFiles = WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true, "files": null})");
    ASSERT_TRUE(noFiles);
    EXPECT_FALSE(noFiles->files);
}

// A record keeps every open tab, once each and in order, both ways: a heavy user's 400 tabs all
// come back after a restart. A record nested far too deeply does not read at all.
TEST(WindowState, RecentKeepsEveryDistinctTabBothWaysAndDeepRecordsDoNotRead) {
    std::vector<std::string> tabs;
    for (int i = 0; i < 400; ++i) tabs.push_back("claude:" + std::to_string(i));
    std::vector<std::string> saved = tabs;
    // One repeat sits right behind its original and one far away at the end, so 402 entries must
    // shrink to the 400 first occurrences in their old order.
    saved.insert(saved.begin() + 1, "claude:0");
    saved.push_back("claude:7");
    WindowState state;
    state.recent = saved;
    // Parsed with the JSON library and not with fromJsonText, whose own removal of repeats would
    // hide a writer that kept them.
    EXPECT_EQ(nlohmann::json::parse(state.jsonText())["recent"].get<std::vector<std::string>>(), tabs);

    // Built without jsonText for the same reason the other way round: the repeats have to reach
    // the reader.
    auto read = WindowState::fromJsonText(nlohmann::json{{"recent", saved}, {"sidebarVisible", true}}.dump());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->recent, tabs);

    // The brackets balance, so this is well-formed JSON, 20,000 levels deep. The read has to
    // return nothing and not exhaust the stack.
    const std::string deep = R"({"recent": [], "sidebarVisible": true, "files": )" + std::string(20000, '[') +
                             std::string(20000, ']') + "}";
    EXPECT_FALSE(WindowState::fromJsonText(deep));
}

TEST(WindowState, RoundTripsEveryFieldAndWritesNoNullsNorAbsentKeys) {
    WindowState full;
    full.openSession = "claude:a";
    full.recent = {"claude:a", "codex:b"};
    full.sidebarVisible = false;
    full.sidebarWidth = 301.5;
    full.overviewCardSize = 3;
    full.terminalFontSize = 14.0;
    full.collapsedGroups = std::vector<std::string>{"/a"};
    // An empty list that is present must come back as such and not turn into an absent one.
    full.expandedGroups = std::vector<std::string>{};
    full.filters = WindowState::Filters{true};
    full.foreignViews = std::vector<std::string>{"codex:b"};
    // The trailing space belongs to the value; trimming it would break the comparison below.
    full.frame = "10 20 800 600 0 0 1920 1080 ";
    full.files = WorkspaceFiles::SavedState{};
    full.files->panelWidth = 300;
    full.shells = WindowState::ShellLayout{WorkspaceFiles::Placement::beside, 0.3};
    full.openEarlier = std::vector<std::string>{"/b"};
    full.earlierProjectsOpen = true;
    full.unended = std::vector<WindowState::Unended>{
        {"claude:a", ExecutionID::random(), WindowState::Held{ProviderID::claude, "/srv/a"}}, {"codex:b", std::nullopt}};

    auto back = WindowState::decoded(full.encoded());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);

    // A default state writes its two required keys and nothing else.
    auto written = nlohmann::json::parse(WindowState{}.jsonText());
    EXPECT_EQ(written, (nlohmann::json{{"recent", nlohmann::json::array()}, {"sidebarVisible", true}}));
    // Index 1 is the "codex:b" entry, the one built without an execution.
    auto withoutExecution = nlohmann::json::parse(full.jsonText())["unended"][1];
    EXPECT_FALSE(withoutExecution.contains("execution"));
}

// A folder named in bytes that are not UTF-8 (Latin-1 "café") comes back exactly, and a text JSON
// cannot carry anywhere else costs the record that text alone: the window's other tabs, groups
// and files are saved with it.
TEST(WindowState, AFolderThatIsNotUtf8ComesBackExactlyAndAnUnwritableTextCostsOnlyItself) {
    // In UTF-8 the byte E9 opens a three-byte sequence, so at the end of a text it is invalid.
    const std::string latin1 = "/home/u/caf\xe9";
    WindowState state;
    state.openSession = "claude:a";
    // The damaged texts sit among good ones in each list, so the checks below can tell dropping
    // one text from dropping the list.
    state.recent = {"claude:a", "claude:b\xff", "codex:c"};
    state.sidebarVisible = true;
    state.collapsedGroups = std::vector<std::string>{"/home/u/ok/", latin1 + "/"};
    state.frame = "\xfe";
    state.files = WorkspaceFiles::SavedState{};
    state.files->panelWidth = 250;
    state.unended = std::vector<WindowState::Unended>{
        {"claude:a", std::nullopt, WindowState::Held{ProviderID::claude, latin1}},
        {"codex:c", std::nullopt, WindowState::Held{ProviderID::codex, "/srv/app"}}};
    state.savedNothing = std::vector<WindowState::SavedNothing>{{"claude:n", WindowState::Held{ProviderID::claude, latin1}}};

    std::string text;
    // The JSON library throws by default when it dumps a string that is not UTF-8, so such texts
    // have to be dealt with before the dump.
    ASSERT_NO_THROW(text = state.jsonText());
    const auto back = WindowState::fromJsonText(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->unended, state.unended);
    EXPECT_EQ(back->savedNothing, state.savedNothing);
    EXPECT_EQ(back->openSession, state.openSession);
    EXPECT_EQ(back->recent, (std::vector<std::string>{"claude:a", "codex:c"}));
    // A group's folder gets no byte form, unlike a held session's folder, so the same Latin-1 path
    // is lost here and kept above.
    EXPECT_EQ(back->collapsedGroups, (std::vector<std::string>{"/home/u/ok/"}));
    EXPECT_FALSE(back->frame);
    EXPECT_EQ(back->files, state.files);

    // A record written before folders were kept as bytes still reads, and a folder given both
    // ways or in bytes that do not decode drops its entry alone.
    auto mixed = WindowState::fromJsonText(R"({"recent": [], "sidebarVisible": true, "unended": [
        {"tab": "plain", "provider": "codex", "folder": "/srv/app"},
        {"tab": "both", "provider": "codex", "folder": "/srv/app", "folderBytes": "L3Nydi9hcHA="},
        {"tab": "notBase64", "provider": "codex", "folderBytes": "%%%"},
        {"tab": "relative", "provider": "codex", "folderBytes": "c3J2"}]})");
    ASSERT_TRUE(mixed && mixed->unended);
    EXPECT_EQ(*mixed->unended,
              (std::vector<WindowState::Unended>{{"plain", std::nullopt, WindowState::Held{ProviderID::codex, "/srv/app"}}}));
}

}  // namespace
}  // namespace kestrow
