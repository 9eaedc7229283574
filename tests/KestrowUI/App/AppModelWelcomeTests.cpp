/*
 * Exercises the welcome pane, its list note and the phone notice on real window models over an
 * in-memory store and a settings file in a temporary folder. A test sets the stored flags, the
 * listed rows and the states of runner and console, makes one or more windows, and reads the
 * result from the window's welcome model. Windows made from one set-up share the same welcome
 * state and phone console, so a decision taken in one shows in the others. Rows and counts arrive
 * asynchronously, so tests wait for them before comparing, and settings are flushed before they
 * are read back from disk.
 */
#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/TempDir.h"

namespace kestrow::testing::appmodel {
namespace {

// A window whose welcome flags live in a settings file, with the application's phone console.
struct WelcomeWindow : Fixture {
    // Declared first because the file path and the defaults are initialised from it in order;
    // members are destroyed in reverse, so the folder is the last of these to go.
    TempDir config{"welcome"};
    std::filesystem::path file = config / "defaults.json";
    std::shared_ptr<FileUserDefaults> defaults = std::make_shared<FileUserDefaults>(file);
    std::shared_ptr<WelcomeState> welcome;
    std::shared_ptr<PhoneConsole> phone = std::make_shared<PhoneConsole>();

    // `finished`: the stored welcome decision (none: undecided).
    explicit WelcomeWindow(std::optional<bool> finished, const char* phoneNotice = nullptr) {
        // Both values are stored before the WelcomeState is built, so it starts from them as it
        // would from an earlier run's settings. A missing value leaves its key unset, which
        // differs from storing false.
        if (finished) defaults->set(WelcomeState::finishedKey, *finished);
        if (phoneNotice) defaults->set(WelcomeState::phoneNoticeKey, phoneNotice);
        welcome = std::make_shared<WelcomeState>(defaults);
    }
    std::shared_ptr<AppModel> window(WindowID id = WindowID::primary(), bool withRunner = true) {
        // Built by hand rather than through the fixture, so that the shared welcome state and
        // console can be added to the services. The null argument leaves the window without file
        // services.
        AppModel::Services services{store, withRunner ? runner : nullptr, wallClock, timers, std::move(id),
                                    openSessions, nullptr, machines};
        services.welcome = welcome;
        services.phone = phone;
        return AppModel::make(std::move(services));
    }
};

SessionSummary row(const std::string& text, int lastActivity, const std::string& folder = "/src/app") {
    // Activity and creation get the same time, so a row has the same place whichever of the two a
    // list is ordered by.
    SessionSummary made = summaryOf(text);
    made.lastActivityAt = Date{std::chrono::seconds(lastActivity)};
    made.createdAt = made.lastActivityAt;
    ProjectRef project;
    project.path = folder;
    made.project = project;
    return made;
}

// The welcome lists this computer's sessions; it offers to resume the latest one that can be
// resumed here, the first of equal times, one running here but never one running elsewhere.
TEST(AppModelWelcome, ItListsThisComputersSessionsAndOffersTheLatestResumable) {
    WelcomeWindow f(false);
    // From the newest down: "far" (95) is on a machine, "gone" (90) has a missing folder,
    // "deleted" (85) has no transcript, and "elsewhere" (80) runs elsewhere. That leaves "here"
    // and "tie", both at 70, and "here" comes first.
    SessionSummary gone = row("claude:gone", 90);
    auto missing = *gone.project;
    missing.isMissing = true;
    gone.project = missing;
    SessionSummary deleted = row("claude:deleted", 85);
    deleted.availability = SessionAvailability::transcriptDeleted;
    const std::vector<SessionSummary> listed{row("claude:far@a1b2c3d4e5f60718", 95), gone, deleted,
                                             row("claude:elsewhere", 80), row("claude:here", 70), row("claude:tie", 70),
                                             row("claude:old", 10)};
    f.store->listRows(listed);
    // Only claude is given an availability, and it includes the resume capability. Codex has no
    // entry, which is why its agent is expected to read as checking further down.
    f.runner->availability.set(
        {{ProviderInstance{std::nullopt, ProviderID::claude}, ProviderAvailability::usable("/bin/claude", "2.1", ProviderCapabilities::resume)}});
    const ProviderInstance here{std::nullopt, ProviderID::claude};
    // "here" is deliberately in both sets: running elsewhere and, through the runner's own map
    // below, running here. Being run here wins while that entry lasts.
    f.runner->runningElsewhere.set(RunningElsewhere{
        {LiveConversation{here, "elsewhere", std::nullopt}, LiveConversation{here, "here", std::nullopt}}, {}});
    const SessionKey ownKey = key("claude:here");
    f.runner->running.set({{ownKey, SessionRunner::Running{ownKey, execution(ExecutionHost::Direct{})}}});
    auto m = f.window();
    Fixture::restored(m);
    // The rows reach the browser asynchronously, so comparing before all seven have arrived could
    // see a partial list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->browser.rows().size() == listed.size(); }, 10000));

    std::vector<std::string> rows;
    for (const auto& shown : m->welcome().welcomeRows()) rows.push_back(shown.key.rawValue());
    EXPECT_EQ(rows, (std::vector<std::string>{"claude:gone", "claude:deleted", "claude:elsewhere", "claude:here",
                                              "claude:tie", "claude:old"}))
        << "a session on a machine is not this computer's";
    ASSERT_TRUE(m->welcome().continueTarget());
    EXPECT_EQ(m->welcome().continueTarget()->key.rawValue(), "claude:here");

    // With its own entry gone, "here" is left as running elsewhere and drops out, so the other
    // session at 70 takes its place.
    f.runner->running.set({});
    ASSERT_TRUE(m->welcome().continueTarget());
    EXPECT_EQ(m->welcome().continueTarget()->key.rawValue(), "claude:tie") << "running elsewhere once it does not run here";
    EXPECT_FALSE(f.window(secondWindow(), false)->welcome().continueTarget()) << "nothing to resume without a runner";

    const WelcomePresentation p = m->welcome().welcomePresentation();
    // Seven rows are listed and the one on a machine is not counted. Sessions that cannot be
    // resumed still count.
    EXPECT_EQ(std::get<WelcomePresentation::Found>(p.stage).sessions, 6);
    EXPECT_EQ(p.agents.at(ProviderID::claude), WelcomePresentation::Agent::installed("2.1"));
    EXPECT_EQ(p.agents.at(ProviderID::codex), WelcomePresentation::Agent::checking());
    f.runner->updating.set({ProviderID::claude});
    EXPECT_EQ(m->welcome().welcomePresentation().agents.at(ProviderID::claude), WelcomePresentation::Agent::updating());
    EXPECT_TRUE(m->welcome().sessionsOutliveTheApp());
    f.runner->hostingNotice.set("Sessions end with Moorwick: tmux was not found.");
    EXPECT_FALSE(m->welcome().sessionsOutliveTheApp());
}

// The welcome counts the sessions the store holds on this computer, not only the rows the list
// could read (a full disk stops the list's reads partway).
TEST(AppModelWelcome, ItCountsTheStoredSessionsNotOnlyTheListedRows) {
    WelcomeWindow f(false);
    f.store->listRows({row("claude:a", 50), row("claude:b", 40)});
    // Five sessions are stored while two are listed: "c" and "d" are known to the store alone, and
    // "far" belongs to a machine, so the count must reach 4. All share the default folder of
    // row(), hence one folder in the phrase.
    for (const char* stored : {"claude:a", "claude:b", "claude:c", "claude:d", "claude:far@a1b2c3d4e5f60718"}) {
        f.store->putSession(row(stored, 30));
    }
    auto m = f.window();
    Fixture::restored(m);
    auto sessions = [&] {
        const auto stage = m->welcome().welcomePresentation().stage;
        const auto* found = std::get_if<WelcomePresentation::Found>(&stage);
        // Minus one stands for any stage other than Found, so the wait below keeps polling instead
        // of throwing on the wrong variant.
        return found ? found->sessions : -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions() == 4; }, 10000))
        << "counted " << sessions() << ": the machine's session is not this computer's";
    EXPECT_EQ(m->welcome().welcomePresentation().countPhrase(), "4 sessions in 1 folder");
}

// The list note shows while the welcome is open, rows exist and it was not dismissed; the phone
// notice waits for the console to run and never stands over the list note.
TEST(AppModelWelcome, TheListNoteAndThePhoneNoticeShowInTurn) {
    struct Case {
        const char* name;
        std::optional<bool> finished;
        const char* phoneNotice;
        bool rows;
        bool running;
        bool listNote;
        bool phoneShown;
    };
    // The second case has both notices due, and the list note wins; without rows, the third shows
    // the phone notice although the welcome is still open. The fourth has nothing stored for the
    // phone notice and still shows it, while the fifth holds it back until the console runs.
    for (const Case& c : {Case{"welcome open", false, "done", true, true, true, false},
                          Case{"welcome open, list note over the phone", false, "show", true, true, true, false},
                          Case{"welcome open, no rows", false, "show", false, true, false, true},
                          Case{"finished, console up", true, nullptr, true, true, false, true},
                          Case{"finished, console starting", true, nullptr, true, false, false, false}}) {
        SCOPED_TRACE(c.name);
        WelcomeWindow f(c.finished, c.phoneNotice);
        if (c.rows) f.store->listRows({row("claude:a", 10)});
        f.phone->status.set(c.running ? PhoneConsole::Status{PhoneConsole::Running{"Moorwick on desk"}}
                                      : PhoneConsole::Status{PhoneConsole::Starting{}});
        auto m = f.window();
        Fixture::restored(m);
        if (c.rows) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !m->browser.rows().empty(); }, 10000));
        }
        EXPECT_EQ(m->welcome().showsWelcomeListNote(), c.listNote);
        EXPECT_EQ(m->welcome().showsPhoneNotice(), c.phoneShown);
        // The text follows the console's status alone: in the first case the notice is already
        // done and stays hidden, yet its text exists.
        EXPECT_EQ(m->welcome().phoneNoticeText().has_value(), c.running);
    }
}

TEST(AppModelWelcome, ThePhoneNoticeQuotesTheConsoleAndGoesForGoodInEveryWindow) {
    WelcomeWindow f(true);
    auto m = f.window();
    // Made before the console runs and before the notice is dismissed, so the checks on it show
    // that an open window follows both changes.
    auto second = f.window(secondWindow());
    EXPECT_FALSE(m->welcome().phoneNoticeText());
    f.phone->status.set(PhoneConsole::Running{"Moorwick (desk)"});
    EXPECT_EQ(m->welcome().phoneNoticeText(),
              std::optional<std::string>("Moorwick is now in your Claude app as Moorwick (desk). Write \u201clist\u201d to "
                                         "it, on your phone or your computer, to see and resume your sessions. Settings "
                                         "\u203a Claude App turns it off."));
    ASSERT_TRUE(second->welcome().showsPhoneNotice());
    EXPECT_FALSE(m->welcome().phoneQuestionWaits());
    StartupMenu question;
    question.words = "Trust this folder?";
    f.phone->ownQuestion.set(question);
    EXPECT_TRUE(m->welcome().phoneQuestionWaits());

    m->welcome().dismissPhoneNotice();
    EXPECT_FALSE(second->welcome().showsPhoneNotice());
    // Without the flush, the fresh FileUserDefaults below might read the file before the dismissal
    // has been written to it.
    f.defaults->flush();
    EXPECT_EQ(FileUserDefaults(f.file).text(WelcomeState::phoneNoticeKey), std::optional<std::string>("done"));
    EXPECT_FALSE(WelcomeState(std::make_shared<FileUserDefaults>(f.file)).showsPhoneNotice.get()) << "also after a restart";
}

// A session the runner records, started or resumed in any window, ends the welcome for good.
TEST(AppModelWelcome, ARecordedSessionEndsTheWelcome) {
    WelcomeWindow f(false);
    auto m = f.window();
    ASSERT_EQ(m->welcome().welcomePane(), WelcomeModel::WelcomePane::welcome);
    const SessionKey started = key("claude:first");
    // Reports the session straight to the window's list following, so no process has to be started
    // and no row has to be listed for the welcome to end.
    m->listFollowing().listRecorded(SessionRunner::Running{started, execution(ExecutionHost::Direct{})});
    EXPECT_EQ(m->welcome().welcomePane(), WelcomeModel::WelcomePane::none);
    // The pane check above sees the window's live state; this one reads the file through a new
    // object, so it proves that the decision was stored.
    f.defaults->flush();
    EXPECT_EQ(FileUserDefaults(f.file).boolean(WelcomeState::finishedKey), std::optional<bool>(true));
}

}  // namespace
}  // namespace kestrow::testing::appmodel
