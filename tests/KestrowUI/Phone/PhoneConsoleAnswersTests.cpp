/*
 * Checks the console that answers a phone's text messages, from the message to the exact reply.
 * PhoneConsoleAnswers builds it over a scripted runner, a fake store and a manual clock; reply
 * sends a message and moves that clock whenever something sleeps on it. Some tests use a real
 * store and compare its listing with one tiered from the whole activity. PhoneConsoleNew adds
 * folders on disk and starts, follows and stops sessions there, and PhoneConsoleInProjects adds
 * the person's projects. Two times run apart: wall decides how old sessions and listings are, the
 * clock decides when sleeping followers wake.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowCore/Console/ConsoleFolderName.h"
#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SearchHit.h"
#include "KestrowUI/Common/RelativeTime.h"
#include "KestrowUI/NewSession/ConsoleUserProjects.h"
#include "KestrowUI/NewSession/NewSessionJoining.h"
#include "KestrowUI/Projects/UserProjects.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/KestrowUI/App/RealStore.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/SessionKeys.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

using testing::key;

// What the runner runs, as the test sets it; a resume answers the scripted outcome and may
// change what runs (the session it launched).
class ScriptedSessions final : public PhoneConsoleSessions {
public:
    std::optional<LiveState> consoleState(const ExecutionID&) const override { return std::nullopt; }
    std::optional<std::string> hostingNotice() const override { return std::nullopt; }
    std::vector<ConsoleRunningSession> runningClaudeSessions() const override { return running; }
    // Looks up in two steps: writers turns the stored session's key into the key of the session
    // writing it, and session finds that one. A writer named but neither running nor launched
    // gives nothing, just like no writer.
    std::optional<ConsoleRunningSession> runningSession(const SessionSummary& summary) const override {
        auto writer = writers.find(summary.key);
        return writer == writers.end() ? std::nullopt : session(writer->second);
    }
    // Sessions in running come before those in launched, so a key held in both answers with its
    // running entry.
    std::optional<ConsoleRunningSession> session(const SessionKey& launchedAs) const override {
        for (const auto& session : running) {
            if (session.key == launchedAs) return session;
        }
        auto found = launched.find(launchedAs);
        return found == launched.end() ? std::nullopt : std::optional(found->second);
    }
    bool isRunningElsewhere(const SessionSummary& summary) const override { return elsewhere.contains(summary.key); }
    // The hook runs before the outcome is returned, so a session it puts into launched is already
    // there when the console begins to follow it.
    QCoro::Task<ConsoleResumeOutcome> resumeIfClear(SessionSummary summary) override {
        resumes.push_back(summary.key);
        if (onResume) onResume(*this);
        co_return outcome;
    }
    // The count is how a test sees how often the console looked again while it followed a session.
    QCoro::Task<> refreshSurvey() override {
        ++refreshes;
        co_return;
    }
    // Records the folder and leaves machine and projects aside; which projects a session joins is
    // checked through the store's memberships.
    QCoro::Task<Start> start(std::filesystem::path folder, std::optional<MachineID>, std::vector<UserProjectID>) override {
        starts.push_back(folder);
        if (onStart) onStart(*this);
        // A copy: a member returned from a coroutine would be moved from.
        Start started = startOutcome;
        co_return started;
    }
    QCoro::Task<std::optional<std::string>> screen(SessionKey) override { co_return terminal->screen(); }
    // One terminal serves whatever key is asked for. The callbacks hold it by shared pointer, so
    // they stay valid even if the pane outlives this object.
    std::optional<Pane> pane(const SessionKey&) const override {
        return Pane{[terminal = terminal] { return terminal->screen(); },
                    [terminal = terminal](TerminalKey key) { return terminal->press(key); }};
    }
    QCoro::Task<bool> submit(SessionKey key, std::string text) override {
        submitted.emplace_back(key, text);
        co_return true;
    }
    // Records the request even when stops is false; in that case the session stays launched, like
    // one that refuses to end.
    QCoro::Task<> abandonLaunch(SessionKey key) override {
        abandoned.push_back(key);
        if (stops) launched.erase(key);
        co_return;
    }
    bool hasMachines() const override { return true; }
    // Being shown and being connected are separate sets, so a test can have a machine with a name
    // that can't be reached at the moment.
    bool showsMachine(const MachineID& machine) const override { return machineNames.contains(machine.rawValue()); }
    bool isConnected(const MachineID& machine) const override { return connected.contains(machine.rawValue()); }
    std::optional<std::string> machineName(const MachineID& machine) const override {
        auto found = machineNames.find(machine.rawValue());
        return found == machineNames.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> machineHome(const MachineID& machine) const override {
        auto found = machineHomes.find(machine.rawValue());
        return found == machineHomes.end() ? std::nullopt : std::optional(found->second);
    }

    // The terminal of every launched session: a screen the test sets, or a trust menu whose
    // cursor moves with the keys; Enter answers it and leaves the screen blank.
    struct Terminal {
        // Returns the plain text unless a menu is up. The menu is drawn as a terminal would show
        // it, with a rule, the question and a mark before the option under the cursor, because the
        // console has to find the options in this text.
        std::optional<std::string> screen() const {
            std::lock_guard lock(mutex);
            if (!menuShown) return text;
            std::string drawn;
            for (int dash = 0; dash < 40; ++dash) drawn += "\u2500";
            drawn += "\n Do you trust the files in this folder?\n /w\n\n";
            for (int option = 0; option < 2; ++option) {
                drawn += (option == cursor ? " \u276f " : "   ") + std::string(option == 0 ? "1. Yes, I trust this folder" : "2. No, exit") + "\n";
            }
            return drawn + "\n Enter to confirm \u00b7 Esc to cancel\n";
        }
        // With two options, up and down both lead to the other one, so both flip the cursor. Keys
        // pressed without a menu are accepted and change nothing.
        bool press(TerminalKey key) {
            std::lock_guard lock(mutex);
            if (!menuShown) return true;
            if (key == TerminalKey::down || key == TerminalKey::up) cursor = (cursor + 1) % 2;
            // The answer is the option under the cursor at this moment, so it shows whether the
            // console moved to the right option before it confirmed.
            if (key == TerminalKey::enter) {
                menuShown = false;
                text = "";
                answered = cursor;
            }
            return true;
        }
        // Clears the earlier answer too, so that a test looping over menus can't take the last
        // one's answer for the new one's.
        void showMenu(int at) {
            std::lock_guard lock(mutex);
            menuShown = true;
            cursor = at;
            answered.reset();
        }
        void show(std::optional<std::string> shown) {
            std::lock_guard lock(mutex);
            menuShown = false;
            text = std::move(shown);
        }
        std::optional<int> answer() const {
            std::lock_guard lock(mutex);
            return answered;
        }

        // Guards the screen state because the pane's callbacks can be called from another thread
        // than the one the test sets it from. It is mutable so that the const readers can lock it.
        mutable std::mutex mutex;
        bool menuShown = false;
        int cursor = 0;
        // None means the screen can't be read, while an empty string is a screen that was read and
        // is blank. The console gives different replies for the two.
        std::optional<std::string> text;
        std::optional<int> answered;
    };

    std::vector<ConsoleRunningSession> running;
    // Sessions the runner holds that are not among the running Claude Code sessions.
    std::map<SessionKey, ConsoleRunningSession> launched;
    // A stored session's key, and the running session that writes its conversation.
    std::map<SessionKey, SessionKey> writers;
    std::set<SessionKey> elsewhere;
    ConsoleResumeOutcome outcome;
    // Runs inside resumeIfClear and may change what is launched; onStart does the same for start.
    // An empty function is skipped.
    std::function<void(ScriptedSessions&)> onResume;
    std::vector<SessionKey> resumes;
    int refreshes = 0;
    std::vector<std::filesystem::path> starts;
    Start startOutcome;
    std::function<void(ScriptedSessions&)> onStart;
    std::shared_ptr<Terminal> terminal = std::make_shared<Terminal>();
    std::vector<std::pair<SessionKey, std::string>> submitted;
    std::vector<SessionKey> abandoned;
    // An abandoned launch ends; else it would not stop.
    bool stops = true;
    std::map<std::string, std::string> machineNames;
    std::map<std::string, std::string> machineHomes;
    std::set<std::string> connected;
};

// The display name differs from the remote control name, so a reply shows which of the two was
// used. Tests set bridges, activity and liveness afterwards where they matter.
ConsoleRunningSession runningSession(const std::string& raw, std::optional<std::string> name, Date launchedAt) {
    ConsoleRunningSession session{key(raw)};
    session.remoteControlName = std::move(name);
    session.displayName = "Title of " + raw;
    session.launchedAt = launchedAt;
    return session;
}

class PhoneConsoleAnswers : public ::testing::Test {
protected:
    // A first console over the plain ports. Members with initializers are ready before this body
    // runs, so the ports can share them; tests and derived fixtures replace the console when they
    // need other ports.
    PhoneConsoleAnswers() { phone = std::make_unique<PhoneConsole>(basePorts()); }
    // The console's followers and watches end with it: their wakes are delivered before the clock goes.
    ~PhoneConsoleAnswers() override {
        phone.reset();
        // Ending a task takes turns of the event loop, so events are processed until nobody sleeps
        // on the clock any more.
        EXPECT_TRUE(testing::eventually([&] {
            QCoreApplication::processEvents();
            return clock->sleepers() == 0;
        }));
    }

    // The fakes are shared and not copied, and open tabs and wall time are read through this at
    // the time of each call. Changes a test makes after the console was built are therefore seen.
    PhoneConsole::Ports basePorts() {
        PhoneConsole::Ports ports;
        ports.sessions = sessions;
        ports.store = store;
        ports.openSessions = [this] { return tabs; };
        // Lies below the home set further down, so replies write it with "~"; the slash at the end
        // is not shown in them.
        ports.settings.newFoldersParent = [] { return std::filesystem::path("/home/p/Moorwick/Projects/"); };
        ports.settings.foldsEarlierSessions = [] { return false; };
        ports.home = "/home/p";
        ports.clock = clock;
        ports.date = [this] { return wall; };
        ports.ticks = false;
        return ports;
    }

    // A console over a real store with folding on, an hour into day 0 of a UTC calendar.
    void startFoldingOver(std::shared_ptr<SessionStore> real) {
        // Replaces the console, so the last listing and the followed sessions start empty. With
        // wall at 01:00 on day 0, something prompted at time 0 lies in the past and still counts
        // as today. The fixed offset keeps the day limits the same in whatever time zone the test
        // runs.
        PhoneConsole::Ports ports = basePorts();
        ports.store = std::move(real);
        ports.settings.foldsEarlierSessions = [] { return true; };
        ports.calendar = DayCalendar::fixedOffset(std::chrono::hours(0));
        wall = testing::at(3600);
        phone = std::make_unique<PhoneConsole>(std::move(ports));
    }

    // The folder is the part after the colon, so "claude:a" works in /home/p/work/a/. The returned
    // summary is a copy: a test that changes it has to put it into the store again.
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
        // Everything the coroutine needs comes in as parameters, which are copied into its frame,
        // while captures would stay in the lambda object. The pointers refer to things that live
        // until this function returns.
        auto answering = [](PhoneConsole* phone, std::string text, std::optional<std::string>* out) -> QCoro::Task<> {
            *out = co_await phone->respond(std::move(text));
        };
        auto task = answering(phone.get(), message, &answered);
        const bool done = testing::eventually(
            [&] {
                QCoreApplication::processEvents();
                // The clock moves only while the reply is still out and something sleeps, one
                // pause at a time, so a message answered at once takes no clock time. Background
                // followers sleep on the same clock and are moved along with it.
                if (!answered && clock->sleepers() > 0) clock->advance(PhoneConsole::followPause);
                return answered.has_value();
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(done) << "no reply to " << message;
        // After a timeout the reply is an empty string, so the test goes on and its comparison
        // fails beside the message above.
        return answered.value_or("");
    }

    std::shared_ptr<ScriptedSessions> sessions = std::make_shared<ScriptedSessions>();
    std::shared_ptr<testing::FakeSessionStore> store = std::make_shared<testing::FakeSessionStore>();
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::vector<SessionKey> tabs;
    // Far enough from the zero time that dates forty days back are still ordinary ones. It moves
    // only when a test changes it, never through the manual clock.
    Date wall = Date{} + std::chrono::hours(500000);
    std::unique_ptr<PhoneConsole> phone;
};

// Leaves out the line break after the last line wanted, and returns the whole text when it has
// fewer breaks than asked for. For "a\nb\nc" and 2, the breaks are found at 1 and 3, and the first
// three characters are returned.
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
    // The open tabs are Beta and then Alpha, so those two lead in that order although Gamma was
    // launched later. The others follow by launch time, Gamma at one hour before Delta at four.
    sessions->running = {runningSession("claude:a", "Alpha", wall - 3h), runningSession("claude:b", "Beta", wall - 2h),
                         runningSession("claude:c", "Gamma", wall - 1h), runningSession("claude:d", "Delta", wall - 4h)};
    tabs = {key("claude:b"), key("claude:a")};
    // Used ten seconds ago, it would lead the unpinned sessions, but its conversation is being
    // written by Alpha, which is already listed as running.
    stored("claude:written-by-a", "Written by a", wall - 10s);
    sessions->writers.insert_or_assign(key("claude:written-by-a"), key("claude:a"));
    // The most recently used of them all, yet left out because it belongs to another provider.
    SessionSummary codex{key("codex:x"), ProviderID::codex, "A Codex session"};
    codex.lastActivityAt = wall;
    store->putSession(codex);
    // With the pinned session there are 61 candidates for fifty places. The pinned one takes a
    // place, so Session 0 to Session 48 fill the rest.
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
    // Four running and fifty recent sessions are held, although a page sends ten of them. Each
    // item has its section at the same index, and the change from running to recent falls between
    // 3 and 4.
    EXPECT_EQ(phone->lastListing()->listing.items().size(), 4u + 50u);
    EXPECT_EQ(phone->lastListing()->sections[3], ConsoleSection::running);
    EXPECT_EQ(phone->lastListing()->sections[4], ConsoleSection::recent);

    // The first page ended with number 10, Session 4, so the second starts with 11, Session 5,
    // used 2 + 5 = 7 minutes ago. The heading is repeated because a page is read on its own.
    EXPECT_EQ(firstLines(reply("more"), 2), "Recent\n11. Session 5 \u2014 " +
                                                RelativeTime::ago(wall - std::chrono::minutes(7), wall));
    EXPECT_EQ(reply("55"), "There's no 55 in the last list, which went up to 20.") << "only what was sent";
    EXPECT_EQ(reply("0"), "There's no 0 in the last list, which went up to 20.");
    // Pages three to six bring the total sent to 30, 40, 50 and 54; the last is a short page and
    // not yet the closing message.
    for (int page = 3; page <= 6; ++page) EXPECT_EQ(reply("more").find("That's all"), std::string::npos) << page;
    EXPECT_EQ(reply("more"), "That's all of the last list.");
    EXPECT_EQ(reply("more"), "That's all of the last list.");
    EXPECT_EQ(phone->lastListing()->listing.shown(), 54u);

    // Half an hour makes the listing old. "more" then doesn't go on from the old position but
    // makes the list anew and sends its first page, so ten are shown again.
    wall += 1800s;
    const std::string old = reply("more");
    EXPECT_EQ(firstLines(old, 3), "That list is old. Here it is again:\nRunning\n1. Beta \u2014 Running");
    EXPECT_EQ(phone->lastListing()->listing.shown(), 10u) << "made again";
}

// With folding on and the real store, "list" tiers what it lists as the session list does:
// the last three working days, what the person came back to within seven, pinned sessions first.
TEST_F(PhoneConsoleAnswers, ListFoldsEarlierSessionsOfTheRealStore) {
    testing::RealStore real;
    const double day = 24 * 3600;
    // Stores one session with its prompts on the given days, counted from day 0 and listed oldest
    // first, since the last one stands for the last activity when none is given. Without prompt
    // days a last activity is required, because back() on an empty vector is undefined.
    const auto add = [&](const std::string& id, std::vector<double> promptDays, std::optional<double> lastActivity = {}) {
        DiscoveredSession session = testing::discovered(id, lastActivity ? *lastActivity : promptDays.back() * day);
        DiscoveryBatch batch;
        batch.sessions = {session};
        std::vector<UserQuery> prompts;
        for (double when : promptDays) prompts.push_back(testing::prompt(std::ssize(prompts), "p", testing::at(when * day)));
        // A session without days gets one prompt that has no time, so it has to be tiered by its
        // last activity.
        if (prompts.empty()) prompts.push_back(testing::prompt(0, "untimed"));
        batch.chunks = {testing::chunk(testing::transcriptSource(id), {{session.key, prompts}}, QueryChunk::Mode::replaceAll)};
        real.store->apply(batch, testing::localClaude, {}, std::nullopt);
    };
    // Days 0, -1 and -2 are the three latest days with prompts. d5 and back were both last
    // prompted on day -5, but only back had an earlier prompt, on day -9, so it counts as come
    // back to and d5 is folded.
    add("today", {0});
    add("d1", {-1});
    add("d2", {-2});
    add("untimed", {}, -1.5 * day);
    add("d5", {-5});
    add("back", {-9, -5});
    for (int old = 20; old <= 26; ++old) add("old" + std::to_string(old), {-double(old)});
    // Also came back to after a pause, but so long ago that it folds like the old ones around it.
    add("gone-back", {-30, -26});
    add("pinned-old", {-26});
    // As old as gone-back and old26, so the pin alone keeps it in the list.
    real.store->setPinned(true, testing::claudeKey("pinned-old"));

    startFoldingOver(real.store);

    const std::string listed = reply("list");
    ASSERT_TRUE(phone->lastListing());
    std::vector<std::string> ids;
    for (const auto& item : phone->lastListing()->listing.items()) ids.push_back(std::get<SessionKey>(item.target).rawValue());
    std::vector<std::string> expected;
    // The pinned session first, then by age: day 0, -1, then the untimed one at -1.5 between d1
    // and d2, and back at -5.
    for (const char* id : {"pinned-old", "today", "d1", "untimed", "d2", "back"}) {
        expected.push_back(testing::claudeKey(id).rawValue());
    }
    EXPECT_EQ(ids, expected) << listed;
    EXPECT_EQ(phone->lastListing()->sections,
              std::vector<std::optional<ConsoleSection>>(expected.size(), ConsoleSection::recent));
    // The store goes with its folder: the console that reads it first.
    phone.reset();
}

// The same sessions in a store that reads only the whole activity, which tiers every session
// from it: what "list" says over it is what the real store's listing must say too.
std::shared_ptr<testing::FakeSessionStore> wholeActivityMirror(const SQLiteSessionStore& real) {
    // Copies the sessions and their activity as they are now; what is written to the real store
    // later doesn't reach the copy. Archived sessions are asked for as well, so that both stores
    // hold the same ones.
    auto mirror = std::make_shared<testing::FakeSessionStore>();
    SessionFilter every;
    every.showArchived = true;
    for (const SessionSummary& summary : real.sessions(every)) mirror->putSession(summary);
    mirror->setActivity(real.listActivity());
    return mirror;
}

// A stored segment: its conversation (none: a session alone), the days of its prompts (none: one
// untimed prompt) and of its last activity.
struct Segment {
    std::string id;
    std::optional<std::string> conversation;
    std::vector<double> promptDays;
    // Kept apart from the prompt days, so that a segment can look active on a day when nobody
    // prompted it.
    double lastActivityDay = 0;
};

// Writes the segments with their prompts numbered from 0 in each. Segments with the same
// conversation become one thread through conversationID alone; their ids and sources stay
// separate.
void addSegments(SQLiteSessionStore& store, const std::vector<Segment>& segments) {
    const double day = 24 * 3600;
    // One batch, as the indexer writes them.
    DiscoveryBatch batch;
    for (const Segment& segment : segments) {
        DiscoveredSession session = testing::discovered(segment.id, segment.lastActivityDay * day);
        session.conversationID = segment.conversation;
        std::vector<UserQuery> prompts;
        for (double when : segment.promptDays) {
            prompts.push_back(testing::prompt(std::ssize(prompts), "p", testing::at(when * day)));
        }
        if (prompts.empty()) prompts.push_back(testing::prompt(0, "untimed"));
        batch.sessions.push_back(session);
        batch.chunks.push_back(testing::chunk(testing::transcriptSource(segment.id), {{session.key, prompts}},
                                              QueryChunk::Mode::replaceAll));
    }
    store.apply(batch, testing::localClaude, {}, std::nullopt);
}

// A conversation of several segments is tiered by every prompt of its thread, whichever segment
// is listed; and the listing says, byte for byte, what one tiered from the
// whole activity on record says. Prompts fall on every day, so working days are calendar days:
// recent since day -2, came back to since day -6.
TEST_F(PhoneConsoleAnswers, ListTiersAConversationByItsWholeThread) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        std::optional<std::string> listedAs;  // none: folded
    };
    // Pairs cases that differ in one thing. c2 was active half a day ago but prompted twenty days
    // ago, and folds. c3 has prompts on days -9 and -5 in two segments and is listed, while c4 was
    // prompted twice on one day without a pause and folds. c7 came back on day -6 and is listed,
    // c8 on day -7 and is not. Where no prompt has a time, the last activity decides: -1.5 is
    // listed, -5.5 folded.
    const std::vector<Case> cases{
        {"prompted lately in a segment not listed",
         {{"c1-old", "c1", {-1}, -11}, {"c1-new", "c1", {-10}, -10}},
         "c1-new"},
        {"active lately, prompted long ago",
         {{"c2-old", "c2", {-21}, -21}, {"c2-new", "c2", {-20}, -0.5}},
         std::nullopt},
        {"came back after a pause, across segments",
         {{"c3-first", "c3", {-9}, -9}, {"c3-again", "c3", {-5}, -5}},
         "c3-again"},
        {"prompted on day -4 without a pause",
         {{"c4-a", "c4", {-4}, -4.02}, {"c4-b", "c4", {-3.95}, -3.95}},
         std::nullopt},
        {"last prompted on the oldest recent day", {{"c5", "c5", {-2}, -2}}, "c5"},
        {"came back, last prompted on the oldest day counted",
         {{"c7-first", "c7", {-9}, -9}, {"c7-again", "c7", {-6}, -6}},
         "c7-again"},
        {"came back, last prompted the day before it",
         {{"c8-first", "c8", {-10}, -10}, {"c8-again", "c8", {-7}, -7}},
         std::nullopt},
        {"no timed prompt, active lately", {{"untimed-new", std::nullopt, {}, -1.5}}, "untimed-new"},
        {"no timed prompt, active long ago", {{"untimed-old", std::nullopt, {}, -5.5}}, std::nullopt},
        {"prompted long ago but running elsewhere", {{"elsewhere", std::nullopt, {-30}, -30}}, "elsewhere"},
        {"prompted long ago in a conversation", {{"c6", "c6", {-25}, -25}}, std::nullopt},
    };
    testing::RealStore real;
    // One session prompted at the start of each day from -12 to 0 makes them all working days.
    // Without it, days without prompts would be passed over and the limits in the cases would
    // shift.
    std::vector<double> everyDay;
    for (int day = -12; day <= 0; ++day) everyDay.push_back(day);
    addSegments(*real.store, {{"daily", std::nullopt, everyDay, 0}});
    for (const Case& c : cases) addSegments(*real.store, c.segments);
    // Running elsewhere is enough to list a session whose thirty-day-old prompt would fold it.
    sessions->elsewhere.insert(testing::claudeKey("elsewhere"));

    startFoldingOver(real.store);
    const std::string listed = reply("list");
    ASSERT_TRUE(phone->lastListing());
    std::set<std::string> ids;
    for (const auto& item : phone->lastListing()->listing.items()) ids.insert(std::get<SessionKey>(item.target).rawValue());
    EXPECT_TRUE(ids.contains(testing::claudeKey("daily").rawValue())) << listed;
    std::size_t folded = 0;
    for (const Case& c : cases) {
        for (const Segment& segment : c.segments) {
            // An empty listedAs equals no id, so for a folded conversation all of its segments are
            // expected to be missing. For a listed one, the other segments must be missing too.
            const bool expected = c.listedAs == segment.id;
            EXPECT_EQ(ids.contains(testing::claudeKey(segment.id).rawValue()), expected)
                << c.what << ": " << segment.id << "\n" << listed;
        }
        if (!c.listedAs) ++folded;
    }
    // The daily session, plus one row for each case that isn't folded: 1 + 11 - 5 = 7. This also
    // catches a row that belongs to no case.
    EXPECT_EQ(ids.size(), 1 + cases.size() - folded) << listed;

    // A new console over the copied data must say exactly the same text, so the real store's
    // shorter way of reading activity can't change the tiers.
    startFoldingOver(wholeActivityMirror(*real.store));
    EXPECT_EQ(reply("list"), listed);
    phone.reset();
}

// Over many conversations, whether most were prompted lately or most only look active lately,
// "list" says what a listing tiered from the whole activity says.
TEST_F(PhoneConsoleAnswers, ListOfManyConversationsSaysWhatTheWholeActivitySays) {
    struct Corpus {
        const char* what;
        // The segment of serial i, the newest first.
        std::function<Segment(int)> segment;
    };
    const std::vector<Corpus> corpora{
        {"most prompted within the last week",
         [](int i) {
             // The 1200 segments cover about six days back from day 0, two to a conversation. One
             // in seven was prompted on day -20 instead, so some threads have a recent and an old
             // segment.
             const double at = -i * 0.005;
             return Segment{"s" + std::to_string(i), "t" + std::to_string(i / 2),
                            i % 7 == 3 ? std::vector<double>{-20} : std::vector<double>{at}, at};
         }},
        {"most active lately but prompted long ago",
         [](int i) {
             // The opposite mix: activity within the last five days, three segments to a
             // conversation, but just one segment in forty was prompted then and the others about
             // thirty days ago. Going by activity alone would list far too much.
             const double at = -i * 0.004;
             return Segment{"s" + std::to_string(i), "t" + std::to_string(i / 3),
                            i % 40 == 39 ? std::vector<double>{at} : std::vector<double>{-30 - i * 0.001}, at};
         }},
    };
    for (const Corpus& corpus : corpora) {
        SCOPED_TRACE(corpus.what);
        testing::RealStore real;
        std::vector<Segment> segments;
        for (int i = 0; i < 1200; ++i) segments.push_back(corpus.segment(i));
        addSegments(*real.store, segments);
        startFoldingOver(real.store);
        const std::string listed = reply("list");
        // Saved now because the next startFoldingOver replaces the console, and its last listing
        // goes with it.
        const std::size_t count = phone->lastListing()->listing.items().size();
        std::vector<std::string> pages{listed};
        // Nothing runs here, so at most fifty recent sessions are listed, which is five pages. The
        // fifth "more" therefore goes past the end, and the closing message is compared as well.
        for (int page = 0; page < 5; ++page) pages.push_back(reply("more"));

        startFoldingOver(wholeActivityMirror(*real.store));
        EXPECT_EQ(reply("list"), listed);
        EXPECT_EQ(phone->lastListing()->listing.items().size(), count);
        for (std::size_t page = 1; page < pages.size(); ++page) EXPECT_EQ(reply("more"), pages[page]) << page;
        // The stores of this round are destroyed at the end of the loop body, so the console
        // reading them has to go before that.
        phone.reset();
    }
}

// With folding on and the real store, "new" offers the folders of current sessions as recent and
// "list FOLDER" folds the folder's older sessions under Earlier, as the session list tiers them.
TEST_F(PhoneConsoleAnswers, PlacesFoldEarlierSessionsOfTheRealStore) {
    testing::RealStore real;
    const double day = 24 * 3600;
    // Stores a session with one prompt and resolves its working directory to a project at the same
    // path, so that the console can offer the folder as a place.
    const auto add = [&](const std::string& id, const std::string& folder, double promptDay) {
        DiscoveredSession session = testing::discovered(id, promptDay * day);
        session.workingDirectory = std::filesystem::path("/work/" + folder);
        DiscoveryBatch batch;
        batch.sessions = {session};
        batch.chunks = {testing::chunk(testing::transcriptSource(id),
                                       {{session.key, {testing::prompt(0, "p", testing::at(promptDay * day))}}},
                                       QueryChunk::Mode::replaceAll)};
        ResolvedProjects projects;
        projects[session.workingDirectory->string()].path = *session.workingDirectory;
        real.store->apply(batch, testing::localClaude, projects, std::nullopt);
    };
    add("web-new", "web", 0);
    add("web-mid", "web", -1);
    add("tools", "tools", -2);
    add("web-old", "web", -30);
    add("api-old", "api", -30);

    startFoldingOver(real.store);

    // web leads because its newest session is from day 0, tools follows with day -2, and a folder
    // whose sessions are all folded isn't offered.
    EXPECT_EQ(firstLines(reply("new"), 3), "Recent Folders\n1. web\n2. tools") << "api has no current session";
    reply("list web");
    ASSERT_TRUE(phone->lastListing());
    std::vector<std::string> ids;
    // Listing a folder doesn't drop its old sessions as the plain "list" does: web-old is still
    // there, last and under its own section. The two current ones have no section, as the folder's
    // name is their heading.
    for (const auto& item : phone->lastListing()->listing.items()) ids.push_back(std::get<SessionKey>(item.target).rawValue());
    std::vector<std::string> expected;
    for (const char* id : {"web-new", "web-mid", "web-old"}) expected.push_back(testing::claudeKey(id).rawValue());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(phone->lastListing()->sections,
              (std::vector<std::optional<ConsoleSection>>{std::nullopt, std::nullopt, ConsoleSection::earlier}));
    phone.reset();
}

// An empty list is still remembered as the last list, so a number sent after it gets an answer of
// its own and not the one for a number out of range.
TEST_F(PhoneConsoleAnswers, AnEmptyListingAndAFailingStoreStillAnswer) {
    EXPECT_EQ(reply("list"), "Nothing is running, and nothing is recent. \"new\" starts a session.");
    EXPECT_EQ(reply("1"), "The last list had nothing in it. \"list\" shows what is there now.");

    sessions->running = {runningSession("claude:a", "Alpha", wall)};
    stored("claude:s", "Stored", wall);
    // Running sessions come from the runner, so they are listed even when the store can't be read;
    // the stored session is missing and no error reaches the phone.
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
        {"new", "There's nowhere to start yet. \"new folder\" and a name makes a folder in ~/Moorwick/Projects and "
                "starts there."},
        {"list acme", "No project or folder is called \"acme\". \"list\" shows what is recent."},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.message), c.reply) << c.message;
    EXPECT_NE(reply("help").find("~/Moorwick/Projects"), std::string::npos);
    // Counts the messages so far: "list", "cancel", "new", "list acme" and "help".
    EXPECT_EQ(phone->commandsSinceClear(), 5);
    EXPECT_FALSE(phone->isAnswering());

    // Wall time hasn't moved and nothing was stored in between, so the same listing comes out word
    // for word. It also replaces the last list, which the numbers below refer to.
    EXPECT_EQ(reply("list"), recent);
    EXPECT_EQ(reply("more"), "That's all of the last list.");
    EXPECT_EQ(reply("resume 1"), reply("1")) << "a resume by number is the number";
    // The old reply is taken first, then "list" is asked at the same wall time; the two must match
    // apart from the leading sentence. The number isn't carried out, since it could mean another
    // session in the new list.
    wall += 1h;
    std::string again = reply("1");
    EXPECT_EQ(again, "That list is old. Here it is again:\n" + reply("list"));
    // The list was just made at one hour past the start and wall is now one hour before it, so the
    // list lies two hours ahead. Its age is negative, and a plain check for too old would let it
    // pass.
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
    // Both summaries now belong to conversation c1, so a search that finds both shows one row, for
    // the hit that comes first.
    store->putSession(also);
    store->putSession(sameConversation);
    SessionSummary codex{key("codex:parser"), ProviderID::codex, "Codex on the parser"};

    // The single hit belongs to another provider and is dropped, so the search counts as empty.
    // The word has an underscore and is therefore put in backticks, as names with underscores are
    // in other replies.
    store->putHits({SearchHit{codex}});
    EXPECT_EQ(reply("under_score"), "No session matches \"`under_score`\". \"list\" shows what is recent.");
    // A search without matches still replaces the last list, so the number finds nothing to point
    // to.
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

    // All these hits are the same session and make one row. Still nothing is resumed: a result as
    // long as the limit may have been cut off, so one row doesn't prove that one session matches.
    std::vector<SearchHit> full(PhoneConsole::searchLimit, SearchHit{parser});
    store->putHits(full);
    EXPECT_EQ(firstLines(reply("resume parser"), 2), "Sessions matching \"parser\":\n1. Fix the parser \u2014 " +
                                                         RelativeTime::ago(parser.lastActivityAt, wall))
        << "a search cut off at its limit is not whole";
    EXPECT_TRUE(sessions->resumes.empty());

    // One hit, well below the limit, is clear enough to resume. The runner's reason has no full
    // stop, and the reply adds it.
    store->putHits({SearchHit{parser}});
    sessions->outcome = {ConsoleResumeOutcome::Kind::blocked, std::nullopt, std::string("It is being archived")};
    EXPECT_EQ(reply("resume parser"), "'Fix the parser' can't be resumed. It is being archived.");
    EXPECT_EQ(sessions->resumes, std::vector<SessionKey>{parser.key});
}

// A row names a session as the Code list does, and says what it is doing or when it was used.
TEST_F(PhoneConsoleAnswers, RowsNameSessionsAsTheCodeListDoes) {
    // One second either side of a minute: 59 seconds is "now", 61 seconds is given as a relative
    // time.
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

    // Known to the runner under its key but not among the running sessions, so the row has to come
    // from the second lookup. Its reported activity replaces the plain "Running".
    ConsoleRunningSession launchedOnly = runningSession("claude:launched-only", "Launch · Mac", wall);
    launchedOnly.activity = ReportedActivity{SessionState::waitingForInput};
    sessions->launched.insert_or_assign(launchedOnly.key, launchedOnly);
    ConsoleRunningSession twoEntries = runningSession("claude:two", "Launch name", wall);
    // With two entries there is no single name to use, so the launch name stays, even though a
    // name is recorded for b1. The session below has b1 alone and takes that name.
    twoEntries.bridges = {"b1", "b2"};
    ConsoleRunningSession oneEntry = runningSession("claude:one", "Launch name", wall);
    oneEntry.bridges = {"b1"};
    store->recordRemoteControlName("Entry b1 · Mac", "b1", std::nullopt, wall, true);
    // Held by the runner but no longer live, and not in the store either, so nothing is left to
    // name it by.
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
    // Reads each row by itself first; the same keys are then read together below, and both ways
    // must give the same rows.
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
    // A page's rows are read together: each still its own session's.
    std::vector<PhoneConsole::SectionedKey> page;
    // The page mixes keys that are unknown, running and stored, so a result placed at the wrong
    // index would show up as a wrong row.
    std::vector<ConsoleRow> expected;
    for (const Case& c : cases) {
        page.emplace_back(key(c.key), ConsoleSection::recent);
        expected.push_back(c.row);
    }
    std::optional<std::vector<ConsoleRow>> made;
    auto making = [](PhoneConsole* phone, std::vector<PhoneConsole::SectionedKey> keys,
                     std::optional<std::vector<ConsoleRow>>* out) -> QCoro::Task<> {
        *out = co_await phone->sessionRows(std::move(keys));
    };
    auto task = making(phone.get(), page, &made);
    ASSERT_TRUE(testing::eventually([&] {
        QCoreApplication::processEvents();
        return made.has_value();
    }));
    EXPECT_EQ(*made, expected);

    // Spaces and line breaks around the text are dropped and the first letter is made a capital,
    // so it can follow another sentence. If nothing is left, the error's own message is used
    // unchanged.
    const KestrowError spaced = KestrowError::wrapped("  it crashed at start\n");
    EXPECT_EQ(PhoneConsole::reason(spaced), "It crashed at start");
    const KestrowError blank = KestrowError::wrapped(" \n");
    EXPECT_EQ(PhoneConsole::reason(blank), blank.message());
}

// The first page of "list" is made of what was read with the listing, and says what the rows of
// its sessions say: running ones named by their entry, read by key when the listing leaves them
// out, or ended; stored ones by their conversation's kept name; one the runner holds under its
// key named by its entry. Folding on or off.
TEST_F(PhoneConsoleAnswers, ListsFirstPageSaysWhatItsRowsSay) {
    // Gives the session a conversation and records a kept name for it. The summary comes in by
    // value, so the caller's copy doesn't get the conversation.
    const auto keep = [&](SessionSummary summary, const std::string& conversation, const std::string& name) {
        summary.conversationID = conversation;
        store->putSession(summary);
        store->recordRemoteControlName(name, conversation, std::nullopt, wall, true);
    };
    // Has a launch name, a name for its entry, a stored name and a kept name. As it is running,
    // the name of its entry must win over the others.
    ConsoleRunningSession oneEntry = runningSession("claude:one", "Launch name", wall - 1h);
    oneEntry.bridges = {"b1"};
    store->recordRemoteControlName("Entry b1 · Mac", "b1", std::nullopt, wall, true);
    keep(stored("claude:one", "Stored one", wall - 1h), "c-one", "Kept one");
    // Has no name of its own, and the store leaves it out of the listing because it is archived.
    // The row can get its title only by reading the session by its key.
    ConsoleRunningSession archived = runningSession("claude:archived", std::nullopt, wall - 2h);
    SessionSummary archivedStored = stored("claude:archived", "Archived but running", wall - 2h);
    archivedStored.isArchived = true;
    store->putSession(archivedStored);
    ConsoleRunningSession ended = runningSession("claude:ended", "Ended", wall - 3h);
    // Still among the running sessions, so it stays in that section, but its row is that of a
    // stored session: the kept name and the time of its last activity.
    ended.isLive = false;
    keep(stored("claude:ended", "Ended stored", wall - 3h), "c-ended", "Kept ended");
    sessions->running = {oneEntry, archived, ended};
    // Each stored session is its own writer, which keeps it from being listed a second time as
    // recent.
    for (const char* raw : {"claude:one", "claude:ended"}) sessions->writers.insert_or_assign(key(raw), key(raw));

    // In launched but not in running, so it is sorted with the recent sessions and yet its row
    // says that it runs.
    ConsoleRunningSession relaunched = runningSession("claude:relaunched", std::nullopt, wall);
    relaunched.bridges = {"b-re"};
    sessions->launched.insert_or_assign(relaunched.key, relaunched);
    stored("claude:relaunched", "Relaunched", wall - 5min);
    store->recordRemoteControlName("Relaunched entry", "b-re", std::nullopt, wall, true);
    SessionSummary pinned = stored("claude:pinned", "Pinned", wall - std::chrono::hours(24 * 40));
    pinned.isPinned = true;
    keep(pinned, "c-pinned", "Pinned kept");
    // Together with three running, the pinned and the relaunched session these make thirteen, so
    // the first page is full and more remains. Every second one has a kept name, so both kinds of
    // name stand side by side on the page.
    for (int index = 0; index < 8; ++index) {
        const std::string number = std::to_string(index);
        SessionSummary summary = stored("claude:s" + number, "Session " + number, wall - std::chrono::minutes(10 + index));
        if (index % 2 == 0) keep(summary, "c-s" + number, "Kept s" + number);
    }

    for (const bool folds : {false, true}) {
        SCOPED_TRACE(folds ? "folding" : "not folding");
        PhoneConsole::Ports ports = basePorts();
        ports.settings.foldsEarlierSessions = [folds] { return folds; };
        phone = std::make_unique<PhoneConsole>(std::move(ports));
        const std::string listed = reply("list");
        EXPECT_EQ(firstLines(listed, 7),
                  "Running\n1. Entry b1 · Mac \u2014 Running\n2. Archived but running \u2014 Running\n3. Kept ended "
                  "\u2014 " + RelativeTime::ago(wall - 3h, wall) + "\nRecent\n4. Pinned kept \u2014 " +
                      RelativeTime::ago(pinned.lastActivityAt, wall) + "\n5. Relaunched entry \u2014 Running");
        EXPECT_NE(listed.find("6. Kept s0 \u2014 "), std::string::npos) << listed;

        ASSERT_TRUE(phone->lastListing());
        // A copy, so that the rows read below are compared with the listing as it was sent.
        const PhoneConsole::LastListing last = *phone->lastListing();
        std::vector<PhoneConsole::SectionedKey> page;
        for (std::size_t at = 0; at < last.listing.shown(); ++at) {
            page.emplace_back(std::get<SessionKey>(last.listing.items()[at].target), last.sections[at]);
        }
        ASSERT_EQ(page.size(), 10u);
        std::optional<std::vector<ConsoleRow>> rows;
        auto making = [](PhoneConsole* phone, std::vector<PhoneConsole::SectionedKey> keys,
                         std::optional<std::vector<ConsoleRow>>* out) -> QCoro::Task<> {
            *out = co_await phone->sessionRows(std::move(keys));
        };
        auto task = making(phone.get(), page, &rows);
        ASSERT_TRUE(testing::eventually([&] {
            QCoreApplication::processEvents();
            return rows.has_value();
        }));
        // Rows read one page at a time and put through the same formatter must give the text
        // already sent, so the quicker way of making the first page can't say anything else.
        EXPECT_EQ(listed, ConsoleReplies::list(*rows, 1, last.listing.hasMore()));
    }
}

// A picked session is resumed through the runner and followed until it is in the Code list or
// the reply must go.
TEST_F(PhoneConsoleAnswers, APickedSessionIsResumedAndFollowed) {
    using Kind = ConsoleResumeOutcome::Kind;
    const SessionSummary parser = stored("claude:parser", "Fix the parser", wall - 1h);
    const SessionKey launchKey = key("claude:resumed-launch");
    // Live and with one entry, which is what the console takes as being in the Code list. The
    // variants below each change one side of that: one has ended, the other never gets an entry.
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
    // Covers the ways a resume can end. The blocked reason is passed on as it is, while the
    // failure's text is trimmed and gets a capital. A session that is up is named with its id; one
    // that isn't up in time gets a reply that makes no promise beyond starting.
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
        // The launched session is captured by value and appears in the runner only when the resume
        // is asked for, as a real launch would.
        sessions->onResume = [launched = c.launched](ScriptedSessions& runner) {
            if (launched) runner.launched.insert_or_assign(launched->key, *launched);
        };
        store->putHits({SearchHit{parser}});
        const int refreshes = sessions->refreshes;
        // Measured on the manual clock, so the time the console waited doesn't depend on how long
        // the test really takes.
        const auto before = clock->now();
        EXPECT_EQ(reply("resume fix the parser"), c.reply);
        EXPECT_EQ(sessions->resumes, std::vector<SessionKey>{parser.key});
        // This session never gets an entry, so the console has to wait until the reply is due. The
        // limit of one second more leaves room for the last step of the clock.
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
    // The stored conversation now has a running writer, so the reply names that session and no
    // resume is asked for; the check at the end relies on the list cleared above.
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
    // The search still finds this session but the store has no such key, so the console has to
    // notice that it is gone between finding and resuming it.
    store->putHits({SearchHit{unstored}});
    EXPECT_EQ(reply("resume not stored"), ConsoleReplies::sessionGone);
    EXPECT_TRUE(sessions->resumes.empty());
}


// Folders with sessions on disk: the places the phone lists and starts in.
class PhoneConsoleNew : public PhoneConsoleAnswers {
protected:
    // Replaces the base fixture's console with one whose home and file system are a temporary
    // folder. The folder members are ready before this body runs, so the ports can use them.
    PhoneConsoleNew() {
        PhoneConsole::Ports ports = basePorts();
        ports.home = home.path().native();
        ports.settings.newFoldersParent = [this] { return home / "Projects/"; };
        ports.files = std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{}, nullptr,
                                                               std::vector<std::filesystem::path>{}, home.path());
        phone = std::make_unique<PhoneConsole>(std::move(ports));
        home.makeFolder("Projects");
        // The machine is known by name but not connected; tests that need the connection add it
        // themselves.
        sessions->machineNames = {{"mini", "mini"}};
        sessions->startOutcome = {launchKey, std::nullopt};
    }

    // Stores a session without making its folder, so a test can have a place that is known but
    // gone from disk. For a machine the path is taken whole and the machine's id is added to the
    // key; otherwise the path lies under the temporary home.
    SessionSummary inFolder(const std::string& raw, const std::string& name, const std::string& folder, Date at,
                            std::optional<MachineID> machine = std::nullopt) {
        SessionSummary summary{machine ? key(raw + "@" + machine->rawValue()) : key(raw),
                               ProviderID::claude, name};
        ProjectRef project;
        project.path = machine ? std::filesystem::path(folder) : home / folder;
        project.machine = machine;
        summary.project = project;
        summary.lastActivityAt = at;
        summary.createdAt = at;
        store->putSession(summary);
        return summary;
    }

    // The runner launched the session: it shows as the test says.
    void launchesAs(ConsoleRunningSession shown) {
        sessions->onStart = [shown](ScriptedSessions& runner) { runner.launched.insert_or_assign(shown.key, shown); };
    }
    // In the Code list means registered and having an entry. Tests that need a session registered
    // without an entry ask for neither and set isRegistered themselves.
    ConsoleRunningSession launchedSession(bool inCodeList, bool waitingForInput) {
        ConsoleRunningSession shown = runningSession(launchKey.rawValue(), std::nullopt, wall);
        shown.isRegistered = inCodeList;
        if (inCodeList) shown.bridges = {"b-1"};
        if (waitingForInput) shown.activity = ReportedActivity{SessionState::waitingForInput};
        return shown;
    }
    // Moves the manual clock on in steps, letting the console's tasks run between them.
    void pass(Duration total, Duration step = std::chrono::seconds(1)) {
        // One large step would wake a sleeping follower once. Small steps, with five turns of the
        // event loop after each, let it look, go back to sleep and be woken again.
        for (Duration passed{}; passed < total; passed += step) {
            clock->advance(step);
            for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        }
    }

    testing::TempDir home{"phone-new"};
    // Shared by all launches in these tests, so launched sessions have to be cleared between cases
    // that start more than one.
    const SessionKey launchKey = key("claude:launched");
};

// "list WORDS" names one place or lists those that fit; "new" lists where a session can start,
// folders here before connected machines'; its numbers start there and nowhere else.
TEST_F(PhoneConsoleNew, PlacesAreListedAndTheirNumbersListOrStart) {
    // work/api and work/web exist on disk, work/gone doesn't. The last uses, at 1, 2, 4 and 5
    // hours, fix the order in which the places are listed.
    home.makeFolder("work/api");
    home.makeFolder("work/web");
    inFolder("claude:api-1", "Api first", "work/api", wall - 3h);
    inFolder("claude:api-2", "Api second", "work/api", wall - 1h);
    inFolder("claude:web-1", "Web work", "work/web", wall - 2h);
    inFolder("claude:gone-1", "Gone work", "work/gone", wall - 4h);
    inFolder("claude:tools-1", "Tools work", "/srv/tools", wall - 5h, *MachineID::fromRawValue("mini"));

    const std::string api = reply("list api");
    EXPECT_EQ(firstLines(api, 3), "api\n1. Api second \u2014 " + RelativeTime::ago(wall - 1h, wall) +
                                      "\n2. Api first \u2014 " + RelativeTime::ago(wall - 3h, wall));
    EXPECT_EQ(api.find("Web work"), std::string::npos);
    EXPECT_EQ(reply("new 1"), ConsoleReplies::notAPlace(1)) << "a session is no place to start";
    EXPECT_EQ(reply("list zzz"), "No project or folder is called \"zzz\". \"list\" shows what is recent.");
    // The failed search for a place must not become the last list, or the numbers the person still
    // sees would stop working.
    EXPECT_TRUE(std::holds_alternative<PhoneConsole::LastListing::SessionsIn>(phone->lastListing()->kind))
        << "nothing fitting leaves the last list";

    const std::string near = reply("list we");
    EXPECT_EQ(firstLines(near, 2), "Nothing is called \"we\". These come close:\n1. web");
    // What a number does depends on the list before it: after "list" it lists the place's
    // sessions, while after "new" it starts a session there.
    EXPECT_EQ(firstLines(reply("1"), 2), "web\n1. Web work \u2014 " + RelativeTime::ago(wall - 2h, wall));

    sessions->connected = {"mini"};
    const std::string starts = reply("new");
    // A folder gone from disk is still listed here; whether it exists is checked when a session is
    // to start in it, as the refusals below show.
    EXPECT_EQ(firstLines(starts, 5), "Recent Folders\n1. api\n2. web\n3. gone\n4. tools on mini")
        << "this computer's folders first; a connected machine's after them";
    EXPECT_EQ(reply("new 9"), "There's no 9 in the last list, which went up to 4.");
    sessions->connected.clear();
    EXPECT_EQ(reply("new").find("tools on mini"), std::string::npos) << "a machine not connected is left out";

    struct Case {
        std::string message;
        std::string reply;
    };
    // In none of these does the runner hear anything: the machine isn't connected, the folder is
    // gone, or the name is unknown.
    const std::vector<Case> refused{
        {"new tools", "mini isn't connected, so nothing was started there."},
        {"new gone", "gone isn't there any more, so nothing was started."},
        {"new zzz: fix it", "No project or folder is called \"zzz\". \"new\" lists where a session can start."},
    };
    for (const Case& c : refused) EXPECT_EQ(reply(c.message), c.reply) << c.message;
    EXPECT_TRUE(sessions->starts.empty());

    wall += 1800s;
    // The number is not carried out, because the new list may have another place at 2. The prompt
    // is kept with the list, so the person needs to send just the number.
    EXPECT_EQ(firstLines(reply("new 2: fix it"), 3), "That list is old. Here it is again:\nRecent Folders\n1. api");
    EXPECT_EQ(phone->lastListing()->prompt, "fix it") << "the listing made again keeps the new prompt";
    EXPECT_TRUE(sessions->starts.empty());
    launchesAs(launchedSession(true, true));
    EXPECT_EQ(reply("2"), "Started in web. It's in your Code list now, working on your prompt.");
    EXPECT_EQ(sessions->starts, std::vector<std::filesystem::path>{(home / "work/web").native()});
    ASSERT_EQ(sessions->submitted.size(), 1u);
    EXPECT_EQ(sessions->submitted.front().second, "fix it");
    EXPECT_EQ(phone->lastListing()->prompt, std::nullopt) << "the prompt goes with the first pick";
}

// A new session is followed until its reply must go: up (its prompt typed once it waits for
// input), ended, refused by the runner, or still starting.
TEST_F(PhoneConsoleNew, ANewSessionIsFollowedUntilItIsUp) {
    home.makeFolder("work/web");
    inFolder("claude:web-1", "Web work", "work/web", wall - 2h);
    // Not live, so it counts as ended whatever else is set. The next one is registered but has no
    // entry, which means started but not yet to be found in the Code list.
    ConsoleRunningSession ended = launchedSession(false, false);
    ended.isLive = false;
    ConsoleRunningSession registered = launchedSession(false, false);
    registered.isRegistered = true;
    struct Case {
        std::string name;
        std::string message;
        std::optional<ConsoleRunningSession> shown;
        std::optional<KestrowError> refusal;
        std::string reply;
        std::optional<std::string> logged;
    };
    // The prompt goes in at once only when the session is listed and waits for input. If it is
    // busy or not yet listed, the reply promises the prompt for later. A refusal by the runner
    // leaves nothing to follow.
    const std::vector<Case> cases{
        {"up, no prompt", "new web", launchedSession(true, false), std::nullopt,
         "Started in web. It's in your Code list now.", "Started a session in web"},
        {"up, its prompt typed", "new web: add tests", launchedSession(true, true), std::nullopt,
         "Started in web. It's in your Code list now, working on your prompt.",
         "Typed the first prompt into the session in web"},
        {"up but busy", "new web: add tests", launchedSession(true, false), std::nullopt,
         "Started in web. It's in your Code list now, and your prompt goes in as soon as it's ready.", std::nullopt},
        {"ended at once", "new web", ended, std::nullopt,
         "The session in web ended as soon as it started. Its tab at the Mac says why.",
         "The session in web ended as soon as it started"},
        {"refused", "new web", std::nullopt, KestrowError::message("Claude Code isn't installed."),
         "Couldn't start a session in web. Claude Code isn't installed.", std::nullopt},
        {"registered, not in the list yet", "new web: add tests", registered, std::nullopt,
         "Starting in web. It should be in your Code list in a moment, and your prompt goes in once it's up.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessions->launched.clear();
        sessions->submitted.clear();
        // A refusal comes without a key, a success without an error; the console decides by which
        // of the two is there.
        sessions->startOutcome = c.refusal ? PhoneConsoleSessions::Start{std::nullopt, c.refusal}
                                           : PhoneConsoleSessions::Start{launchKey, std::nullopt};
        sessions->onStart = [shown = c.shown](ScriptedSessions& runner) {
            if (shown) runner.launched.insert_or_assign(shown->key, *shown);
        };
        EXPECT_EQ(reply(c.message), c.reply);
        // Cases without an expected entry are passed over, because the front of the log may still
        // belong to an earlier case.
        if (c.logged) {
            EXPECT_EQ(phone->log.get().front().text, *c.logged);
        }
    }
    EXPECT_TRUE(sessions->submitted.empty()) << "a busy or unlisted session is not typed into";

    // The last one is followed in the background: once it waits at its prompt, the prompt goes in.
    EXPECT_EQ(phone->followed(), std::vector<SessionKey>{launchKey});
    // Puts the same key in again as listed and waiting for input, which is the state the
    // background follower has been looking for.
    sessions->launched.insert_or_assign(launchKey, launchedSession(true, true));
    pass(2s);
    ASSERT_TRUE(testing::eventually([&] {
        QCoreApplication::processEvents();
        return !sessions->submitted.empty();
    }));
    EXPECT_EQ(sessions->submitted.front().second, "add tests");
    // Once the prompt is typed the follower is done, so it can't be typed a second time.
    EXPECT_TRUE(phone->followed().empty());
}

// Claude Code reports no activity; its register entry's status stands for one. The background
// follower types the first prompt once the agent sits at its prompt box, in the Code list or not
// yet (its Remote Control may never come up), and never while it works or waits on the person.
TEST_F(PhoneConsoleNew, TheFirstPromptGoesInOnceTheAgentSitsAtItsPrompt) {
    home.makeFolder("work/web");
    inFolder("claude:web-1", "Web work", "work/web", wall - 2h);
    using Status = LiveSessionRecord::Status;
    struct Case {
        Status status;
        bool typed;
    };
    for (const Case& c : {Case{Status::idle, true}, Case{Status::busy, false}, Case{Status::waiting, false}}) {
        SCOPED_TRACE(toString(c.status));
        sessions->submitted.clear();
        ConsoleRunningSession registered = launchedSession(false, false);
        registered.isRegistered = true;
        launchesAs(registered);
        // The session starts without any activity, so the reply goes out first and the status
        // below reaches the background follower instead.
        EXPECT_EQ(reply("new web: add tests"),
                  "Starting in web. It should be in your Code list in a moment, and your prompt goes in once it's up.");
        // No activity is reported, so the status alone decides. Idle is the one taken as ready for
        // a prompt; busy and waiting are not.
        registered.activity = ConsoleRunningSession::activityOf(std::nullopt, c.status);
        sessions->launched.insert_or_assign(launchKey, registered);
        pass(3s);
        if (c.typed) {
            EXPECT_TRUE(testing::eventually([&] {
                QCoreApplication::processEvents();
                return !sessions->submitted.empty();
            }));
        } else {
            EXPECT_TRUE(sessions->submitted.empty()) << "three checks made, none typed";
        }
        // The follower ends after typing and goes on while the session isn't ready, so the two
        // values have to match.
        EXPECT_EQ(phone->followed().empty(), c.typed) << "followed on until it is ready";
        // Takes the unready session from the runner and gives its follower time to notice, since
        // the next case launches under the same key.
        if (!c.typed) sessions->launched.erase(launchKey);
        pass(2s);
    }
}

// A launch that never comes up is stopped after ten minutes, and the phone learns it ahead of
// its next reply; one whose screen can't be read says so.
TEST_F(PhoneConsoleNew, ALaunchNeverUpIsStoppedAfterTenMinutes) {
    home.makeFolder("work/web");
    inFolder("claude:web-1", "Web work", "work/web", wall - 2h);
    ConsoleRunningSession silent = launchedSession(false, false);
    silent.isRegistered = false;
    launchesAs(silent);
    // The terminal has no text set, so its screen counts as unreadable, and the reply warns that a
    // question would be seen only at the computer.
    EXPECT_EQ(reply("new web"), "Starting in web. It should be in your Code list in a moment. Its screen can't be "
                                "read from here, so if Claude Code asks something first, it waits at the Mac.");
    // Stops five seconds before the last check and then goes five past it, so the launch has to be
    // given up in that stretch and not earlier.
    pass(PhoneConsole::laterChecks * 1s - 5s);
    EXPECT_TRUE(sessions->abandoned.empty()) << "not before ten minutes";
    pass(10s);
    EXPECT_EQ(sessions->abandoned, std::vector<SessionKey>{launchKey});
    EXPECT_EQ(phone->log.get().front().text, "Stopped the launch in web: it wasn't up after ten minutes");
    // The news comes before the answer to whatever is written next, here a "cancel" that has
    // nothing left to do.
    EXPECT_EQ(reply("cancel"), "The session starting in web wasn't up after ten minutes, so it was stopped. Nothing "
                               "is waiting to be cancelled.");
    EXPECT_EQ(reply("cancel"), "Nothing is waiting to be cancelled.") << "a lead is said once";
}

// A startup question on the new session's screen is relayed as the reply; the phone's answer is
// pressed into it, and the session is followed on.
TEST_F(PhoneConsoleNew, AStartupQuestionIsRelayedAndTheAnswerPressed) {
    home.makeFolder("work/web");
    inFolder("claude:web-1", "Web work", "work/web", wall - 2h);
    // Makes a last list, so that the check further down can show the question taking its place.
    reply("list web");
    ConsoleRunningSession unregistered = launchedSession(false, false);
    unregistered.isRegistered = false;
    launchesAs(unregistered);
    // The cursor starts on the second option, so a bare Enter would answer "No, exit". The first
    // option is reached only if the console moves the cursor.
    sessions->terminal->showMenu(1);

    const std::string asked = reply("new web: add tests");
    EXPECT_EQ(asked, "Claude Code asks before starting in ~/work/web:\n\"Do you trust the files in this folder?\n/w\"\n"
                     "1. `1. Yes, I trust this folder`\n2. `2. No, exit`\nReply with a number, or \"cancel\".");
    ASSERT_TRUE(phone->waiting());
    // Relayed means that the phone has been shown the question, so a number may now answer it.
    EXPECT_TRUE(phone->waiting()->isRelayed);
    EXPECT_FALSE(phone->lastListing()) << "a number now answers the question";
    // A number out of range presses nothing and leaves the question waiting.
    EXPECT_EQ(reply("3"), "Reply with a number from 1 to 2, or \"cancel\".");
    ASSERT_TRUE(phone->waiting());

    sessions->onStart = {};
    // Once answered, the session comes up and waits at its prompt.
    const std::string pressed = [&] {
        // Written out instead of calling reply, because the session must come up after the menu
        // has been answered and while the console is still following it.
        std::optional<std::string> answered;
        auto answering = [](PhoneConsole* phone, std::optional<std::string>* out) -> QCoro::Task<> {
            *out = co_await phone->respond("1");
        };
        auto task = answering(phone.get(), &answered);
        const bool done = testing::eventually(
            [&] {
                QCoreApplication::processEvents();
                // Until a key has answered the menu the runner has no change to show; from then on
                // the session is listed and ready for its prompt.
                if (sessions->terminal->answer()) sessions->launched.insert_or_assign(launchKey, launchedSession(true, true));
                if (!answered && clock->sleepers() > 0) clock->advance(PhoneConsole::followPause);
                return answered.has_value();
            },
            std::chrono::seconds(20));
        EXPECT_TRUE(done);
        return answered.value_or("");
    }();
    EXPECT_EQ(sessions->terminal->answer(), 0) << "the first option was pressed";
    EXPECT_EQ(pressed, "Answered '1. Yes, I trust this folder'. Started in web. It's in your Code list now, working "
                       "on your prompt.");
    EXPECT_FALSE(phone->waiting());
    // The log has its newest entry first, so the answer is at 1, behind what happened after it.
    EXPECT_EQ(phone->log.get()[1].text, "Answered '1. Yes, I trust this folder' in web");
}

// A session resumed on a machine names its folder with that machine's home as "~"; this
// computer's home means nothing there, and a machine whose home is not known shows the path whole.
TEST_F(PhoneConsoleNew, AResumedSessionOnAMachineShowsItsPathUnderThatMachinesHome) {
    using Kind = ConsoleResumeOutcome::Kind;
    sessions->machineNames = {{"mini", "mini"}, {"far", "far"}};
    // The second machine has no home here, so nothing can be shortened for its paths.
    sessions->machineHomes = {{"mini", "/home/m"}};
    ConsoleRunningSession unregistered = launchedSession(false, false);
    unregistered.isRegistered = false;
    struct Case {
        std::string session;
        std::string folder;
        std::string shown;
    };
    // A path below this computer's home, used for a folder on the machine. Shortening it would
    // point to the wrong home, so it has to be shown in full.
    const std::string here = home.path().string() + "/work/web";
    const std::vector<Case> cases{
        {"claude:web-1@mini", "/home/m/work/web/", "~/work/web"},
        {"claude:web-2@mini", here, here},
        {"claude:web-3@far", "/home/f/work/web", "/home/f/work/web"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        SessionSummary summary{key(c.session), ProviderID::claude, "Web work"};
        summary.workingDirectory = std::filesystem::path(c.folder);
        summary.lastActivityAt = wall - 1h;
        store->putSession(summary);
        store->putHits({SearchHit{summary}});
        sessions->outcome = {Kind::launched, launchKey};
        sessions->onResume = [unregistered](ScriptedSessions& runner) {
            runner.launched.insert_or_assign(unregistered.key, unregistered);
        };
        // The menu makes the resume stop at a startup question, whose first line names the folder.
        sessions->terminal->showMenu(0);
        EXPECT_EQ(firstLines(reply("resume web work"), 1), "Claude Code asks before starting in " + c.shown + ":");
        // Ends the waiting question, so the next case doesn't find it in its way; the passed time
        // lets the follower finish.
        reply("cancel");
        sessions->launched.clear();
        pass(2s);
    }
}

// A new session whose screen shows text that is no menu for as long as a start may take is
// waiting at the Mac on something the phone can't answer; a screen that stays blank asks nothing.
TEST_F(PhoneConsoleNew, ScreenTextWaitsAtTheComputerButABlankScreenAsksNothing) {
    home.makeFolder("work/web");
    inFolder("claude:web-1", "Web work", "work/web", wall - 2h);
    ConsoleRunningSession unregistered = launchedSession(false, false);
    unregistered.isRegistered = false;
    struct Case {
        std::string name;
        std::string screen;
        std::string reply;
        bool waits;
    };
    // The blank screen is made of spaces, a no-break space and a tab, so an empty check alone
    // wouldn't do. Its reply also lacks the warning about an unreadable screen, because this one
    // was read.
    const std::vector<Case> cases{
        {"text", "\n Sign in to continue\n Press Enter\n\n",
         "It's waiting at the Mac, in ~/work/web:\n Sign in to continue\n Press Enter\nReply \"cancel\" to stop it.", true},
        {"blank", "\n   \n\u00a0\t\n\n", "Starting in web. It should be in your Code list in a moment.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launchesAs(unregistered);
        sessions->terminal->show(c.screen);
        EXPECT_EQ(reply("new web"), c.reply);
        EXPECT_EQ(phone->waiting().has_value(), c.waits);
        // Cancelled here so that the waiting launch doesn't carry over into the next case, where
        // its question would come before the new message.
        if (c.waits) {
            EXPECT_EQ(reply("cancel"), "Cancelled. Nothing was started in web.");
        }
        sessions->launched.clear();
        pass(2s);
    }
}

// While a question waits, "cancel" stops the launch, and another command stops it before it is
// answered; nothing but "cancel" is carried out before the phone has seen the question.
TEST_F(PhoneConsoleNew, WhileAQuestionWaitsMessagesCancelOrGiveItUp) {
    home.makeFolder("work/web");
    inFolder("claude:web-1", "Web work", "work/web", wall - 2h);
    ConsoleRunningSession unregistered = launchedSession(false, false);
    unregistered.isRegistered = false;
    struct Case {
        std::string message;
        std::string lead;
        std::optional<std::string> logged;
    };
    // Both messages stop the launch without pressing a key. "cancel" is the whole request, while
    // "list" is answered as well, so just the beginning of its reply is compared.
    const std::vector<Case> cases{
        {"cancel", "Cancelled. Nothing was started in web.", "Cancelled the launch in web"},
        {"list", "Stopped the launch in web that was waiting on a question. Nothing was pressed.",
         "Stopped the launch in web: something else was written while its question waited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        sessions->abandoned.clear();
        launchesAs(unregistered);
        sessions->terminal->showMenu(0);
        reply("new web");
        ASSERT_TRUE(phone->waiting());
        const std::string answered = reply(c.message);
        EXPECT_EQ(answered.substr(0, c.lead.size()), c.lead) << answered;
        EXPECT_EQ(sessions->abandoned, std::vector<SessionKey>{launchKey});
        EXPECT_FALSE(phone->waiting());
        EXPECT_EQ(phone->log.get().front().text, *c.logged);
    }

    // Held in the background, the question was never shown: "list" shows it instead.
    sessions->terminal->show(std::nullopt);
    launchesAs(unregistered);
    reply("new web");
    ASSERT_EQ(phone->followed(), std::vector<SessionKey>{launchKey});
    sessions->terminal->showMenu(0);
    pass(2s);
    ASSERT_TRUE(phone->waiting());
    // The question waits, but the phone doesn't know of it yet. A number sent now would refer to
    // something else, so the next message has to bring the question first.
    EXPECT_FALSE(phone->waiting()->isRelayed);
    const std::string shown = reply("list");
    EXPECT_EQ(firstLines(shown, 2), "That wasn't done: a session you started is waiting on this first.\nClaude Code "
                                    "asks before starting in ~/work/web:");
    EXPECT_TRUE(phone->waiting()->isRelayed);

    // Left unanswered, it is stopped ten minutes after it began to wait.
    sessions->abandoned.clear();
    // The question is looked at once in each watch pause, so one pause is added to the limit to be
    // sure that a check falls after it.
    pass(PhoneConsole::waitingLimit + PhoneConsole::waitingWatchPause, 5s);
    EXPECT_EQ(sessions->abandoned, std::vector<SessionKey>{launchKey});
    EXPECT_FALSE(phone->waiting());
    EXPECT_EQ(phone->log.get().front().text, "Stopped the launch in web: its question waited ten minutes");
    // rfind from position 0 finds the text only at the very start, so the news must come before
    // the help.
    EXPECT_EQ(reply("help").rfind("The question in web waited ten minutes, so that launch was stopped. Nothing was "
                                  "pressed.\n",
                                  0),
              0u);
}

// "new folder NAME" makes the folder in the configured parent and starts there; a refused or
// existing name makes nothing.
TEST_F(PhoneConsoleNew, NewFolderMakesItsFolderAndStartsThere) {
    // The name is refused before anything is made, with the same text the naming rules give.
    EXPECT_EQ(reply("new folder .env"), ConsoleFolderName::refusal(".env")->reply());
    launchesAs(launchedSession(true, false));
    // The spaces around the name are dropped before the folder is made.
    EXPECT_EQ(reply("new folder  demo "), "Made demo in ~/Projects. Started in demo. It's in your Code list now.");
    EXPECT_TRUE(std::filesystem::is_directory(home / "Projects/demo"));
    EXPECT_EQ(sessions->starts, std::vector<std::filesystem::path>{(home / "Projects/demo").native()});
    EXPECT_EQ(phone->log.get()[1].text, "Made demo in ~/Projects");
    // An existing folder is neither used nor changed; the reply names the command that starts
    // there, and the number of starts stays at one.
    EXPECT_EQ(reply("new folder demo"), "demo already exists in ~/Projects. Use \"new demo\".");
    EXPECT_EQ(sessions->starts.size(), 1u);
}

// The console over the person's own projects, read from the store as the window reads them.
class PhoneConsoleInProjects : public PhoneConsoleNew {
protected:
    // Replaces the console once more, now with the projects read from the fake store. work/web
    // gets a .git folder, so that it can be recognised as a repository.
    PhoneConsoleInProjects() {
        PhoneConsole::Ports ports = basePorts();
        ports.home = home.path().native();
        ports.projects = std::make_shared<ConsoleUserProjects>(projects, store);
        phone = std::make_unique<PhoneConsole>(std::move(ports));
        home.makeFolder("work/web/.git");
        home.makeFolder("work/api");
    }

    UserProject project(const std::string& id, const std::string& name, std::vector<ProjectKey> folders) {
        UserProject made{UserProjectID{id}, name};
        for (ProjectKey& folder : folders) made.folders.push_back(ProjectFolderRule{std::move(folder)});
        return made;
    }
    // Builds the key of a folder on this computer, which has no machine, in canonical form and
    // with a slash at the end, so that it compares equal to the key the console makes.
    ProjectKey here(const std::string& folder) const {
        return ProjectKey(std::nullopt, ProjectKey::canonical((home / folder).native() + "/"));
    }
    // The projects as the store holds them now, read as the window reads them.
    void reload() {
        // The projects object keeps what it last read. After a change in the store the console
        // still sees the old projects until this has run.
        std::optional<bool> read;
        auto reading = [](std::shared_ptr<UserProjects> projects, std::optional<bool>* out) -> QCoro::Task<> {
            *out = co_await projects->reload();
        };
        auto task = reading(projects, &read);
        EXPECT_TRUE(testing::eventually([&] {
            QCoreApplication::processEvents();
            return read.has_value();
        }));
    }

    std::shared_ptr<UserProjects> projects = std::make_shared<UserProjects>(store);
    // No machine called "old" is among the machine names, so this folder lies on a computer that
    // is no longer shown and nothing can start in it.
    const ProjectKey removedMachinesFolder{*MachineID::fromRawValue("old"), "/srv/api/"};
};

// Projects are places: listed by name before the folders, their sessions listed with the names of
// the projects beside them, and a new session started in one starts in its usable folder and joins
// it and every project whose rules take that folder in, a millisecond apart.
TEST_F(PhoneConsoleInProjects, ProjectsAreListedStartedInAndJoined) {
    UserProject site = project("p-site", "Site", {here("work/web")});
    site.foldsOlderSessions = false;
    // The unusable folder comes first and is also the last one used, so a start has to pass over
    // it twice before it gets to work/api.
    UserProject api = project("p-api", "api", {removedMachinesFolder, here("work/api")});
    api.lastFolder = removedMachinesFolder;
    // Another worktree of the web folder's repository, named like the folder.
    UserProject repo = project("p-repo", "WEB", {here("elsewhere")});
    // The rule names a folder elsewhere but carries the repository of work/web, so a session in
    // work/web belongs to it through the repository and not through the path.
    repo.folders.front().commonGitDirectory = NewSessionJoining::readCommonGitDirectory(home / "work/web");
    ASSERT_TRUE(repo.folders.front().commonGitDirectory);
    // Has the same folder as Site, so it would be joined if archived projects weren't left out.
    UserProject archived = project("p-old", "Old", {here("work/web")});
    archived.archivedAt = wall;
    for (const UserProject& made : {site, api, repo, archived, project("p-none", "Nowhere", {removedMachinesFolder})}) {
        store->saveUserProject(made);
    }
    reload();
    SessionSummary member = inFolder("claude:web-1", "Web work", "work/web", wall - 2h);
    member.userProjects = {site.id, repo.id};
    store->putSession(member);
    // Used more recently than the other member, so it would come first in the list of Site if its
    // machine were still shown.
    SessionSummary onRemoved = inFolder("claude:far-1", "Far work", "/srv/web", wall - 1h, *MachineID::fromRawValue("old"));
    onRemoved.userProjects = {site.id};
    store->putSession(onRemoved);

    // Sorted without regard to case: by plain character codes, "Nowhere", "Site" and "WEB" would
    // all come before "api".
    EXPECT_EQ(firstLines(reply("new"), 6), "Projects\n1. api\n2. Nowhere\n3. Site\n4. WEB\nRecent Folders")
        << "by name, archived ones left out";
    const std::string listed = reply("list site");
    EXPECT_EQ(firstLines(listed, 2), "Site\n1. Web work \u00B7 Site \u2014 " + RelativeTime::ago(wall - 2h, wall))
        << "the project named like the session's folder is not repeated beside it";
    EXPECT_EQ(listed.find("Far work"), std::string::npos) << "a session on a computer no longer shown is left out";

    struct Refusal {
        std::string message;
        std::string reply;
    };
    const std::vector<Refusal> refused{
        {"new nowhere: fix it", ConsoleReplies::projectHasNoFolders("Nowhere")},
        {"new old", "No project or folder is called \"old\". \"new\" lists where a session can start."},
    };
    for (const Refusal& c : refused) EXPECT_EQ(reply(c.message), c.reply) << c.message;
    EXPECT_TRUE(sessions->starts.empty());

    launchesAs(launchedSession(true, false));
    EXPECT_EQ(reply("new site"), "Started in Site, in web. It's in your Code list now.");
    EXPECT_EQ(sessions->starts.back(), (home / "work/web").native());
    EXPECT_EQ(phone->log.get().front().text, "Started a session in Site, in web");
    using Membership = testing::FakeSessionStore::Membership;
    // Two projects take the folder in. The one asked for is joined at wall and the other a
    // millisecond later, so the times keep the order.
    EXPECT_EQ(store->memberships(), (std::vector<Membership>{{true, {launchKey}, site.id, wall},
                                                             {true, {launchKey}, repo.id, wall + 1ms}}))
        << "the project it was started for first, then the one of its repository; never the archived one";

    EXPECT_EQ(reply("new api"), "Started in api, in api. It's in your Code list now.");
    EXPECT_EQ(sessions->starts.back(), (home / "work/api").native()) << "its last folder is on a removed computer";

    // A project archived at the Mac after the listing was sent is gone for the phone.
    EXPECT_EQ(firstLines(reply("new"), 2), "Projects\n1. api");
    // The listing with "api" as number 1 was already sent. The number still points to that
    // project, so the change has to be noticed when it is picked.
    store->updateUserProject(api.id, [&](UserProject& changed) { changed.archivedAt = wall; });
    reload();
    const std::size_t started = sessions->starts.size();
    EXPECT_EQ(reply("1"), ConsoleReplies::projectGone);
    // Once deleted, the name is simply unknown; asking by number and asking by name get different
    // answers.
    store->deleteUserProject(site.id);
    reload();
    EXPECT_EQ(reply("list site"), "No project or folder is called \"site\". \"list\" shows what is recent.");
    EXPECT_EQ(sessions->starts.size(), started);
}

}  // namespace
}  // namespace kestrow
