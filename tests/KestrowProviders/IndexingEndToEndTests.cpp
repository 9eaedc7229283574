/*
 * Runs the indexer against real files in a temp home and checks what the session store then holds.
 * Set-up writes a Claude Code transcript and a Codex rollout, starts the indexer and waits for its
 * opening pass; the tests add, extend or delete transcripts and poll the store for the result. Two
 * kinds of time meet here: the file watcher reports in real time, while the debounce and the
 * safety timer sleep on a manual clock. A test must therefore see the right number of sleepers
 * before it moves that clock on.
 */
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Locked.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/InstalledProviders.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/InstrumentedFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The closing line feed is part of the record: a JSONL reader holds back a line that has none yet.
std::string claudePrompt(const fs::path& folder, const std::string& session, const std::string& text,
                         const std::string& time) {
    return json::compactText(Json{{"type", "user"},
                                  {"cwd", folder.string()},
                                  {"sessionId", session},
                                  {"message", {{"role", "user"}, {"content", text}}},
                                  {"timestamp", time}}) +
           "\n";
}

// Creates the file if it is missing and otherwise extends it in place, so a cursor stored for it
// stays usable. The stream closes on return, which puts the text in the file before the test goes
// on.
void append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "aba" into "aabaa". The searched text must not
    // be empty, or the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The indexer as start-up makes it, over a temp home: the real store on disk, the real file
// watcher and the real Claude Code and Codex providers. Only the indexer's own clock is manual,
// so that its debounce and timer are moved on by the test instead of waited out.
class IndexingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(claudeTranscripts);
        fs::create_directories(project);
        // The fixture rollout, moved into a project folder that exists here, so that its session is listed.
        const fs::path rollouts = home / ".codex" / "sessions" / "2025" / "01" / "15";
        fs::create_directories(rollouts);
        const fs::path fixture = fixturesDirectory() / "codex" / "root" / "sessions" / "2025" / "01" / "15";
        for (const auto& entry : fs::directory_iterator(fixture)) {
            // Keeps the path of the last file copied, whose read bytes the restart test asks for.
            rollout = rollouts / entry.path().filename();
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            append(rollout, replacedAll(text, "/home/person/project", project.string()));
        }
        append(claudeTranscript("a"), claudePrompt(project, "a", "Fix the login bug", "2025-03-01T10:00:00Z"));
        startIndexer();
    }

    // Stops the indexer while the store, the clock and the temp home still exist; they go with the
    // fixture afterwards.
    void TearDown() override { indexer->stopAndSettle(); }

    // Also serves as the restart: the indexer, watcher and file system are new, while the store
    // and the clock carry over. The new file system makes the byte counts begin at zero for each
    // run.
    void startIndexer() {
        files = std::make_shared<testing::InstrumentedFileSystem>();
        auto watcher = std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50));
        ProviderContext context({{"HOME", home.path().string()}}, asFolderPath(home.path()), std::nullopt, files,
                                watcher, std::make_shared<::testing::NiceMock<FakeCommandRunner>>(),
                                std::make_shared<SystemProcessInspector>(), std::make_shared<SystemWallClock>(),
                                ProcessDomain::thisComputer());
        auto resolver = std::make_shared<ProjectResolver>(std::make_shared<SystemCommandRunner>(500ms), files,
                                                          GitCommands(std::nullopt, {}, {}));
        indexer = Indexer::makeForProviders(store, InstalledProviders::all(context, {}), watcher, files, resolver,
                                            std::make_shared<SystemProcessInspector>(), clock);
        indexer->start();
        // The first test reads the store without polling, so the opening pass has to be over here.
        indexer->settle();
        clock->waitForSleepers(1);  // the safety timer
    }

    fs::path claudeTranscript(const std::string& id) const { return claudeTranscripts / (id + ".jsonl"); }

    // Lets the debounce that the watcher's report started run its pass.
    void passTheDebounce() {
        // One sleeper is the safety timer, the second the debounce. Advancing before the second is
        // there would spend the time on nothing, and a debounce begun later would still wait its
        // full length. The pass itself runs after the advance, so callers poll for its outcome.
        clock->waitForSleepers(2);
        clock->advance(Indexer::fileChangeQuiet);
    }

    std::vector<std::string> prompts(const SessionKey& key) const {
        std::vector<std::string> texts;
        for (const auto& query : store->queries(key, -1)) texts.push_back(query.text);
        return texts;
    }

    // Goes through the list instead of asking for the key, so a session that is stored but left
    // out of the list counts as not listed.
    bool listed(const SessionKey& key) const {
        for (const auto& summary : store->sessions(SessionFilter{})) {
            if (summary.key == key) return true;
        }
        return false;
    }

    // Declared first because the paths and the database below are built from it; it is also
    // destroyed last.
    TempDir home{"indexing-home"};
    fs::path project = home / "project";
    fs::path claudeTranscripts = home / ".claude" / "projects" / "-project";
    fs::path rollout;
    std::shared_ptr<SQLiteSessionStore> store = std::make_shared<SQLiteSessionStore>(
        KestrowDatabase::open(home / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<testing::InstrumentedFileSystem> files;
    std::shared_ptr<Indexer> indexer;
};

const SessionKey claudeA = SessionKey::session(ProviderID::claude, "a");
const SessionKey claudeB = SessionKey::session(ProviderID::claude, "b");
const SessionKey codexThread = SessionKey::session(ProviderID::codex, "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

TEST_F(IndexingEndToEnd, WhatTheAgentsWroteBeforeStartIsListedOnceTheIndexHasSettled) {
    EXPECT_TRUE(listed(claudeA));
    EXPECT_EQ(prompts(claudeA), std::vector<std::string>{"Fix the login bug"});
    EXPECT_TRUE(listed(codexThread));
    EXPECT_FALSE(prompts(codexThread).empty());
    EXPECT_EQ(prompts(codexThread).front(), "Fix the failing parser test");
}

TEST_F(IndexingEndToEnd, TranscriptsWrittenIntoTheWatchedTreeFollowIntoTheList) {
    append(claudeTranscript("b"), claudePrompt(project, "b", "Add a settings page", "2025-03-01T11:00:00Z"));
    passTheDebounce();
    ASSERT_TRUE(eventually([&] { return listed(claudeB); }));
    EXPECT_EQ(prompts(claudeB), std::vector<std::string>{"Add a settings page"});

    append(claudeTranscript("a"), claudePrompt(project, "a", "Now add a test for it", "2025-03-01T11:05:00Z"));
    passTheDebounce();
    ASSERT_TRUE(eventually([&] { return prompts(claudeA).size() == 2; }));
    EXPECT_EQ(prompts(claudeA).back(), "Now add a test for it");

    fs::remove(claudeTranscript("b"));
    clock->waitForSleepers(2);
    // The deleted transcript's session stays in the store and changes its availability, so the
    // check asks for the session by key.
    clock->advance(Indexer::safetyInterval);  // the debounce and the timer's sweeping pass
    EXPECT_TRUE(eventually([&] {
        const auto summary = store->session(claudeB);
        return summary && summary->availability == SessionAvailability::transcriptDeleted;
    }));
    // The sweep must mark the missing transcript alone.
    EXPECT_EQ(store->session(claudeA)->availability, SessionAvailability::ok);
}

TEST_F(IndexingEndToEnd, ARestartResumesFromTheStoredCursorsWithoutRereading) {
    // The old indexer has to be finished before another one works on the same store and clock.
    indexer->stopAndSettle();
    startIndexer();
    EXPECT_EQ(files->bytesRead(claudeTranscript("a")), 0u);
    EXPECT_EQ(files->bytesRead(rollout), 0u);
    EXPECT_TRUE(listed(claudeA));
    EXPECT_TRUE(listed(codexThread));

    append(claudeTranscript("a"), claudePrompt(project, "a", "One more thing", "2025-03-01T12:00:00Z"));
    // Taken after the append, so it covers both lines: a pass from the first byte would read at
    // least this much.
    const auto size = fs::file_size(claudeTranscript("a"));
    passTheDebounce();
    ASSERT_TRUE(eventually([&] { return prompts(claudeA).size() == 2; }));
    // Only the appended line was read.
    EXPECT_LT(files->bytesRead(claudeTranscript("a")), size);
}

}  // namespace
}  // namespace kestrow::testing
