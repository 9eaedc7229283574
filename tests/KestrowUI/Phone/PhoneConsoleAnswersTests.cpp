#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SearchHit.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Common/RelativeTime.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/Eventually.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

SessionKey key(const std::string& text) { return *SessionKey::fromRawValue(text); }

// What the runner runs, as the test sets it; a resume answers the scripted outcome and may
// change what runs (the session it launched).
class ScriptedSessions final : public PhoneConsoleSessions {
public:
    std::optional<LiveState> consoleState(const ExecutionID&) const override { return std::nullopt; }
    std::optional<std::string> hostingNotice() const override { return std::nullopt; }
    std::vector<ConsoleRunningSession> runningClaudeSessions() const override { return running; }
    std::optional<ConsoleRunningSession> runningSession(const SessionSummary& summary) const override {
        auto writer = writers.find(summary.key);
        return writer == writers.end() ? std::nullopt : session(writer->second);
    }
    std::optional<ConsoleRunningSession> session(const SessionKey& launchedAs) const override {
        for (const auto& session : running) {
            if (session.key == launchedAs) return session;
        }
        auto found = launched.find(launchedAs);
        return found == launched.end() ? std::nullopt : std::optional(found->second);
    }
    bool isRunningElsewhere(const SessionSummary& summary) const override { return elsewhere.contains(summary.key); }
    QCoro::Task<ConsoleResumeOutcome> resumeIfClear(SessionSummary summary) override {
        resumes.push_back(summary.key);
        if (onResume) onResume(*this);
        co_return outcome;
    }
    QCoro::Task<> refreshSurvey() override {
        ++refreshes;
        co_return;
    }

    std::vector<ConsoleRunningSession> running;
    // Sessions the runner holds that are not among the running Claude Code sessions.
    std::map<SessionKey, ConsoleRunningSession> launched;
    // A stored session's key, and the running session that writes its conversation.
    std::map<SessionKey, SessionKey> writers;
    std::set<SessionKey> elsewhere;
    ConsoleResumeOutcome outcome;
    std::function<void(ScriptedSessions&)> onResume;
    std::vector<SessionKey> resumes;
    int refreshes = 0;
};

ConsoleRunningSession runningSession(const std::string& raw, std::optional<std::string> name, Date launchedAt) {
    ConsoleRunningSession session{key(raw)};
    session.remoteControlName = std::move(name);
    session.displayName = "Title of " + raw;
    session.launchedAt = launchedAt;
    return session;
}

class PhoneConsoleAnswers : public ::testing::Test {
protected:
    PhoneConsoleAnswers() {
        PhoneConsole::Ports ports;
        ports.sessions = sessions;
        ports.store = store;
        ports.openSessions = [this] { return tabs; };
        ports.settings.newFoldersParent = [] { return std::filesystem::path("/home/p/Moorwick/Projects/"); };
        ports.settings.foldsEarlierSessions = [] { return false; };
        ports.home = "/home/p";
        ports.clock = clock;
        ports.date = [this] { return wall; };
        ports.ticks = false;
        phone = std::make_unique<PhoneConsole>(std::move(ports));
    }

    SessionSummary stored(const std::string& raw, const std::string& name, Date lastActivity) {
        SessionSummary summary{key(raw), ProviderID::claude, name};
        summary.workingDirectory = std::filesystem::path("/home/p/work/" + raw.substr(raw.find(':') + 1) + "/");
        summary.lastActivityAt = lastActivity;
        store->putSession(summary);
        return summary;
    }

    // Answers the message as the console's request loop does, with the clock moved on whenever
    // the answer sleeps on it.
    std::string reply(const std::string& message) {
        std::optional<std::string> answered;
        auto answering = [](PhoneConsole* phone, std::string text, std::optional<std::string>* out) -> QCoro::Task<> {
            *out = co_await phone->respond(std::move(text));
        };
        auto task = answering(phone.get(), message, &answered);
        const bool done = testing::eventually(
            [&] {
                QCoreApplication::processEvents();
                if (!answered && clock->sleepers() > 0) clock->advance(PhoneConsole::followPause);
                return answered.has_value();
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(done) << "no reply to " << message;
        return answered.value_or("");
    }

    std::shared_ptr<ScriptedSessions> sessions = std::make_shared<ScriptedSessions>();
    std::shared_ptr<testing::FakeSessionStore> store = std::make_shared<testing::FakeSessionStore>();
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::vector<SessionKey> tabs;
    Date wall = Date{} + std::chrono::hours(500000);
    std::unique_ptr<PhoneConsole> phone;
};

std::string firstLines(const std::string& text, int count) {
    std::size_t end = 0;
    for (int line = 0; line < count; ++line) {
        end = text.find('\n', line == 0 ? 0 : end + 1);
        if (end == std::string::npos) return text;
    }
    return text.substr(0, end);
}

// "list": what runs, open tabs first in tab order, then newest launch first; then what was used
// lately, pinned first, at most fifty; pages of ten; numbers only among what was sent.
TEST_F(PhoneConsoleAnswers, ListShowsWhatRunsThenWhatIsRecentInPagesOfTen) {
    sessions->running = {runningSession("claude:a", "Alpha", wall - 3h), runningSession("claude:b", "Beta", wall - 2h),
                         runningSession("claude:c", "Gamma", wall - 1h), runningSession("claude:d", "Delta", wall - 4h)};
    tabs = {key("claude:b"), key("claude:a")};
    stored("claude:written-by-a", "Written by a", wall - 10s);
    sessions->writers.insert_or_assign(key("claude:written-by-a"), key("claude:a"));
    SessionSummary codex{key("codex:x"), ProviderID::codex, "A Codex session"};
    codex.lastActivityAt = wall;
    store->putSession(codex);
    for (int index = 0; index < 60; ++index) {
        stored("claude:s" + std::to_string(index), "Session " + std::to_string(index),
               wall - std::chrono::minutes(2 + index));
    }
    SessionSummary pinned = stored("claude:pinned", "Pinned long ago", wall - std::chrono::hours(24 * 40));
    pinned.isPinned = true;
    store->putSession(pinned);

    const std::string first = reply("list");
    EXPECT_EQ(firstLines(first, 7), "Running\n1. Beta \u2014 Running\n2. Alpha \u2014 Running\n3. Gamma \u2014 Running\n"
                                    "4. Delta \u2014 Running\nRecent\n5. Pinned long ago \u2014 " +
                                        RelativeTime::ago(pinned.lastActivityAt, wall));
    EXPECT_NE(first.find("6. Session 0 \u2014 2"), std::string::npos) << first;
    EXPECT_NE(first.find("\"more\" shows the next ten."), std::string::npos);
    EXPECT_EQ(first.find("Codex"), std::string::npos);
    EXPECT_EQ(first.find("Written by a"), std::string::npos) << "what runs is listed once";
    ASSERT_TRUE(phone->lastListing());
    EXPECT_EQ(phone->lastListing()->listing.items().size(), 4u + 50u);
    EXPECT_EQ(phone->lastListing()->sections[3], ConsoleSection::running);
    EXPECT_EQ(phone->lastListing()->sections[4], ConsoleSection::recent);

    EXPECT_EQ(firstLines(reply("more"), 2), "Recent\n11. Session 5 \u2014 " +
                                                RelativeTime::ago(wall - std::chrono::minutes(7), wall));
    EXPECT_EQ(reply("55"), "There's no 55 in the last list, which went up to 20.") << "only what was sent";
    EXPECT_EQ(reply("0"), "There's no 0 in the last list, which went up to 20.");
    for (int page = 3; page <= 6; ++page) EXPECT_EQ(reply("more").find("That's all"), std::string::npos) << page;
    EXPECT_EQ(reply("more"), "That's all of the last list.");
    EXPECT_EQ(reply("more"), "That's all of the last list.");
    EXPECT_EQ(phone->lastListing()->listing.shown(), 54u);

    wall += 1800s;
    const std::string old = reply("more");
    EXPECT_EQ(firstLines(old, 3), "That list is old. Here it is again:\nRunning\n1. Beta \u2014 Running");
    EXPECT_EQ(phone->lastListing()->listing.shown(), 10u) << "made again";
}

TEST_F(PhoneConsoleAnswers, AnEmptyListingAndAFailingStoreStillAnswer) {
    EXPECT_EQ(reply("list"), "Nothing is running, and nothing is recent. \"new\" starts a session.");
    EXPECT_EQ(reply("1"), "The last list had nothing in it. \"list\" shows what is there now.");

    sessions->running = {runningSession("claude:a", "Alpha", wall)};
    stored("claude:s", "Stored", wall);
    store->failListReads = true;
    EXPECT_EQ(reply("ls"), "Running\n1. Alpha \u2014 Running\nA number resumes it. \"new\" starts a session. Other words "
                           "search.");
}

// Each message is answered by its command and counted; a number once the listing has grown old
// (or was made in the future) sends the listing again.
TEST_F(PhoneConsoleAnswers, MessagesAreDispatchedAndCounted) {
    stored("claude:s", "Stored", wall - 5min);
    const std::string recent = reply("list");
    struct Case {
        std::string message;
        std::string reply;
    };
    const std::vector<Case> cases{
        {"cancel", "Nothing is waiting to be cancelled."},
        {"new", PhoneConsole::notYetHere},
        {"list acme", PhoneConsole::notYetHere},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.message), c.reply) << c.message;
    EXPECT_NE(reply("help").find("~/Moorwick/Projects"), std::string::npos);
    EXPECT_EQ(phone->commandsSinceClear(), 5);
    EXPECT_FALSE(phone->isAnswering());

    EXPECT_EQ(reply("more"), "That's all of the last list.");
    EXPECT_EQ(reply("resume 1"), reply("1")) << "a resume by number is the number";
    wall += 1h;
    std::string again = reply("1");
    EXPECT_EQ(again, "That list is old. Here it is again:\n" + reply("list"));
    wall -= 2h;
    again = reply("1");
    EXPECT_EQ(again, "That list is old. Here it is again:\n" + reply("list")) << "a list made in the future is old too";
}

TEST_F(PhoneConsoleAnswers, SearchesListWhatMatchesAndResumeWordsNameOneSession) {
    const SessionSummary parser = stored("claude:parser", "Fix the parser", wall - 5min);
    SessionSummary also = stored("claude:parser-2", "Fix the parser again", wall - 6min);
    also.conversationID = "c1";
    SessionSummary sameConversation = stored("claude:parser-3", "An earlier segment", wall - 7min);
    sameConversation.conversationID = "c1";
    store->putSession(also);
    store->putSession(sameConversation);
    SessionSummary codex{key("codex:parser"), ProviderID::codex, "Codex on the parser"};

    store->putHits({SearchHit{codex}});
    EXPECT_EQ(reply("under_score"), "No session matches \"`under_score`\". \"list\" shows what is recent.");
    EXPECT_EQ(reply("1"), "The last list had nothing in it. \"list\" shows what is there now.");

    store->putHits({SearchHit{parser}, SearchHit{codex}, SearchHit{also}, SearchHit{sameConversation}});
    const std::string found = reply("parser");
    EXPECT_EQ(firstLines(found, 3), "Sessions matching \"parser\":\n1. Fix the parser \u2014 " +
                                        RelativeTime::ago(parser.lastActivityAt, wall) +
                                        "\n2. Fix the parser again \u2014 " +
                                        RelativeTime::ago(also.lastActivityAt, wall));
    EXPECT_EQ(found.find("An earlier segment"), std::string::npos) << "one row a conversation";
    EXPECT_EQ(reply("resume parser"), found) << "several matches are listed";
    EXPECT_TRUE(sessions->resumes.empty());

    std::vector<SearchHit> full(PhoneConsole::searchLimit, SearchHit{parser});
    store->putHits(full);
    EXPECT_EQ(firstLines(reply("resume parser"), 2), "Sessions matching \"parser\":\n1. Fix the parser \u2014 " +
                                                         RelativeTime::ago(parser.lastActivityAt, wall))
        << "a search cut off at its limit is not whole";
    EXPECT_TRUE(sessions->resumes.empty());

    store->putHits({SearchHit{parser}});
    sessions->outcome = {ConsoleResumeOutcome::Kind::blocked, std::nullopt, std::string("It is being archived")};
    EXPECT_EQ(reply("resume parser"), "'Fix the parser' can't be resumed. It is being archived.");
    EXPECT_EQ(sessions->resumes, std::vector<SessionKey>{parser.key});
}

// A row names a session as the Code list does, and says what it is doing or when it was used.
TEST_F(PhoneConsoleAnswers, RowsNameSessionsAsTheCodeListDoes) {
    SessionSummary recent = stored("claude:recent", "Under a minute", wall - 59s);
    SessionSummary older = stored("claude:older", "Over a minute", wall - 61s);
    SessionSummary named = stored("claude:named", "Has a kept name", wall - 1h);
    named.conversationID = "c-named";
    store->putSession(named);
    store->recordRemoteControlName("Kept · Mac", "c-named", std::nullopt, wall, true);
    SessionSummary outside = stored("claude:outside", "In another terminal", wall - 1h);
    sessions->elsewhere.insert(outside.key);
    SessionSummary gone = stored("claude:gone", "fix_the_parser", wall - 1h);
    gone.availability = SessionAvailability::folderMissing;
    store->putSession(gone);

    ConsoleRunningSession launchedOnly = runningSession("claude:launched-only", "Launch · Mac", wall);
    launchedOnly.activity = ReportedActivity{SessionState::waitingForInput};
    sessions->launched.insert_or_assign(launchedOnly.key, launchedOnly);
    ConsoleRunningSession twoEntries = runningSession("claude:two", "Launch name", wall);
    twoEntries.bridges = {"b1", "b2"};
    ConsoleRunningSession oneEntry = runningSession("claude:one", "Launch name", wall);
    oneEntry.bridges = {"b1"};
    store->recordRemoteControlName("Entry b1 · Mac", "b1", std::nullopt, wall, true);
    ConsoleRunningSession ended = runningSession("claude:ended", "Ended", wall);
    ended.isLive = false;
    sessions->running = {twoEntries, oneEntry};
    sessions->launched.insert_or_assign(ended.key, ended);

    struct Case {
        std::string key;
        ConsoleRow row;
    };
    const auto section = ConsoleSection::recent;
    const std::vector<Case> cases{
        {"claude:nowhere", {section, "A session that isn't listed any more", std::nullopt}},
        {"claude:ended", {section, "A session that isn't listed any more", std::nullopt}},
        {"claude:launched-only", {section, "Launch · Mac", "Waiting for input"}},
        {"claude:two", {section, "Launch name", "Running"}},
        {"claude:one", {section, "Entry b1 · Mac", "Running"}},
        {"claude:recent", {section, "Under a minute", "now"}},
        {"claude:older", {section, "Over a minute", RelativeTime::ago(older.lastActivityAt, wall)}},
        {"claude:named", {section, "Kept · Mac", RelativeTime::ago(named.lastActivityAt, wall)}},
        {"claude:outside", {section, "In another terminal", "Running externally"}},
        {"claude:gone", {section, "`fix_the_parser` (folder gone)", RelativeTime::ago(gone.lastActivityAt, wall)}},
    };
    for (const Case& c : cases) {
        std::optional<ConsoleRow> made;
        auto making = [](PhoneConsole* phone, SessionKey key, std::optional<ConsoleRow>* out) -> QCoro::Task<> {
            *out = co_await phone->row(std::move(key), ConsoleSection::recent);
        };
        auto task = making(phone.get(), key(c.key), &made);
        ASSERT_TRUE(testing::eventually([&] {
            QCoreApplication::processEvents();
            return made.has_value();
        }));
        EXPECT_EQ(*made, c.row) << c.key;
    }

    const KestrowError spaced = KestrowError::wrapped("  it crashed at start\n");
    EXPECT_EQ(PhoneConsole::reason(spaced), "It crashed at start");
    const KestrowError blank = KestrowError::wrapped(" \n");
    EXPECT_EQ(PhoneConsole::reason(blank), blank.message());
}

// A picked session is resumed through the runner and followed until it is in the Code list or
// the reply must go.
TEST_F(PhoneConsoleAnswers, APickedSessionIsResumedAndFollowed) {
    using Kind = ConsoleResumeOutcome::Kind;
    const SessionSummary parser = stored("claude:parser", "Fix the parser", wall - 1h);
    const SessionKey launchKey = key("claude:resumed-launch");
    ConsoleRunningSession up = runningSession("claude:resumed-launch", std::nullopt, wall);
    up.bridges = {"b-new"};
    ConsoleRunningSession endedAtOnce = up;
    endedAtOnce.bridges = {};
    endedAtOnce.isLive = false;
    ConsoleRunningSession slow = up;
    slow.bridges = {};
    slow.remoteControlName = "Fix the parser · Mac";
    ConsoleRunningSession alreadyRunning = runningSession("claude:other", "Other · Mac", wall);

    struct Case {
        std::string name;
        ConsoleResumeOutcome outcome;
        std::optional<ConsoleRunningSession> launched;
        std::string reply;
    };
    const std::vector<Case> cases{
        {"blocked", {Kind::blocked, std::nullopt, std::string("its transcript is unreadable")}, std::nullopt,
         "'Fix the parser' can't be resumed. its transcript is unreadable."},
        {"running elsewhere", {Kind::runningElsewhere}, std::nullopt,
         "'Fix the parser' is running in a terminal Moorwick didn't start. Continue it there, or from its own entry in "
         "your Code list."},
        {"machine silent", {Kind::machineDidNotAnswer, std::nullopt, std::nullopt, std::string("build_box")},
         std::nullopt, "`build_box` isn't answering."},
        {"failed",
         {Kind::failed, std::nullopt, std::nullopt, std::nullopt, KestrowError::wrapped(" claude exited at once\n")},
         std::nullopt, "Couldn't resume 'Fix the parser'. Claude exited at once."},
        {"already running", {Kind::alreadyRunning, alreadyRunning.key}, alreadyRunning,
         "Already running. It's 'Other · Mac' in your Code list."},
        {"already running, unknown to the runner", {Kind::alreadyRunning, key("claude:unknown")}, std::nullopt,
         "Already running, in your Code list under the name it already had."},
        {"launched and up", {Kind::launched, launchKey}, up,
         "Resumed 'Fix the parser' (parser). It's in your Code list now."},
        {"launched and ended", {Kind::launched, launchKey}, endedAtOnce,
         "Couldn't resume 'Fix the parser'. It ended as soon as it started. Its tab at the Mac says why."},
        {"launched, not up in time", {Kind::launched, launchKey}, slow,
         "Starting. It should be back in your Code list in a moment, as 'Fix the parser · Mac'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessions->launched.clear();
        sessions->resumes.clear();
        sessions->outcome = c.outcome;
        sessions->onResume = [launched = c.launched](ScriptedSessions& runner) {
            if (launched) runner.launched.insert_or_assign(launched->key, *launched);
        };
        store->putHits({SearchHit{parser}});
        const int refreshes = sessions->refreshes;
        const auto before = clock->now();
        EXPECT_EQ(reply("resume fix the parser"), c.reply);
        EXPECT_EQ(sessions->resumes, std::vector<SessionKey>{parser.key});
        if (c.name == "launched, not up in time") {
            EXPECT_GE(clock->now() - before, PhoneConsole::followFor) << "followed as long as the reply can wait";
            EXPECT_LE(clock->now() - before, PhoneConsole::followFor + 1s);
            EXPECT_GE(sessions->refreshes - refreshes, 16) << "the runner looked again about once a second";
        }
    }
    ASSERT_FALSE(phone->log.get().empty());
    EXPECT_EQ(phone->log.get().front().text, "Resumed Fix the parser (parser)");

    // Running here already, or gone, and the runner is not asked.
    sessions->resumes.clear();
    ConsoleRunningSession writer = runningSession("claude:writer", "Writer · Mac", wall);
    sessions->running = {writer};
    sessions->writers.insert_or_assign(parser.key, writer.key);
    EXPECT_EQ(reply("resume fix the parser"), "Already running. It's 'Writer · Mac' in your Code list.");
    sessions->writers.clear();
    SessionSummary gone = parser;
    gone.availability = SessionAvailability::folderMissing;
    store->putSession(gone);
    EXPECT_EQ(reply("resume fix the parser"),
              "The folder of 'Fix the parser' is gone. Locate Folder\u2026 or Resume in Another Folder\u2026 is at the Mac.");
    const SessionSummary unstored{key("claude:unstored"), ProviderID::claude, "Not stored"};
    store->putHits({SearchHit{unstored}});
    EXPECT_EQ(reply("resume not stored"), ConsoleReplies::sessionGone);
    EXPECT_TRUE(sessions->resumes.empty());
}

}  // namespace
}  // namespace kestrow
