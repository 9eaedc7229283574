/*
 * Pins down the exact words and buttons of the questions asked before quitting, and three smaller
 * pieces of logic: cleaning text from the phone, building remote control links and keeping early
 * exits. The prompt tests pass plain values to QuitPrompt::make or UnsavedFilesPrompt::make, or
 * record sessions in a SessionRunner and let quitPrompt gather them, then compare title, body and
 * buttons. An empty result from these functions means that there is nothing to ask. Since whole
 * texts are compared in the case tables, a change of wording, order or punctuation has to be made
 * here as well.
 */
#include "KestrowUI/Runner/ExternalSessionPrompt.h"
#include "KestrowUI/Runner/PendingExits.h"
#include "KestrowUI/Runner/QuitPrompt.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Editor/UnsavedFilesPrompt.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Choice = QuitPrompt::Choice;
using Session = QuitPrompt::Session;

// Keeps the buttons in the prompt's order, so comparing the titles also checks which button comes
// first.
std::vector<std::string> titles(const QuitPrompt& prompt) {
    std::vector<std::string> all;
    for (const auto& button : prompt.buttons) all.push_back(button.title);
    return all;
}

// The values from sessions to programs are handed to QuitPrompt::make; the rest is what the prompt
// must say. terminals counts the terminals open beside sessions, while programs names what is
// running in them, so a terminal may be counted without a program.
struct QuitCase {
    const char* name;
    std::vector<Session> sessions;
    std::optional<std::string> notice;
    int terminals;
    std::vector<std::string> programs;
    std::string title;
    std::string body;
    std::vector<std::string> buttons;
    // True when plain quitting leaves everything running. One busy terminal is enough to make it
    // false, even if each session is kept.
    bool endsNothing;
};

TEST(QuitPromptTexts, WordWhatQuittingEnds) {
    // The third value says whether the session outlives the application. The one on build-box adds
    // its computer and, last, that it can't be reached now.
    const Session kept{"Fix login", false, true};
    const Session ending{"Tidy docs", false, false};
    const Session away{"Deploy", false, true, "build-box", true};
    // The choice to stop sessions as well appears only if one of them is kept and can be reached:
    // "Fix login" gets it, "Deploy" on an unreachable machine does not. When nothing is kept, the
    // first button becomes "Quit Anyway". Singular and plural are worded separately throughout,
    // and a notice is given without its full stop, which the body adds.
    const std::vector<QuitCase> cases{
        {"one kept", {kept}, std::nullopt, 0, {}, "One session is still running.",
         "\u2022 Fix login\n\nIt keeps running after Moorwick quits, and will be here when Moorwick opens again.",
         {"Quit", "Stop It and Quit", "Cancel"}, true},
        {"two ending with a notice", {ending, ending}, "tmux was not found", 0, {}, "2 sessions are still running.",
         "\u2022 Tidy docs\n\u2022 Tidy docs\n\nQuitting stops them. Their conversations are kept and can be resumed.\n\n"
         "tmux was not found.",
         {"Quit Anyway", "Cancel"}, false},
        {"kept and ending", {kept, ending}, std::nullopt, 0, {}, "2 sessions are still running.",
         "\u2022 Fix login\n\u2022 Tidy docs (not kept running)\n\nOne keeps running after Moorwick quits. Quitting stops "
         "it. The conversation is kept and can be resumed.",
         {"Quit", "Stop All and Quit", "Cancel"}, false},
        {"kept on an unreachable machine", {away}, std::nullopt, 0, {}, "One session is still running.",
         "\u2022 Deploy on build-box\n\nIt keeps running after Moorwick quits, and will be here when Moorwick opens "
         "again.\n\nOne session on build-box can't be reached, and keeps running.",
         {"Quit", "Cancel"}, true},
        {"a terminal program only", {}, std::nullopt, 1, {"vim"}, "A terminal is still running something.",
         "\u201Cvim\u201D is running in a terminal beside a session, and quitting ends it.", {"Quit Anyway", "Cancel"},
         false},
        {"a kept session and a busy terminal", {kept}, std::nullopt, 1, {"make"}, "One session is still running.",
         "\u2022 Fix login\n\nIt keeps running after Moorwick quits, and will be here when Moorwick opens again.\n\nThe "
         "terminal beside it goes the same way. \u201Cmake\u201D is running in it, and quitting ends it.",
         {"Quit", "Stop It and Quit", "Cancel"}, false},
        {"two busy terminals beside two sessions", {kept, kept}, std::nullopt, 2, {"make", "vim"},
         "2 sessions are still running.",
         "\u2022 Fix login\n\u2022 Fix login\n\nThey keep running after Moorwick quits, and will be here when Moorwick "
         "opens again.\n\nThe 2 terminals beside them go the same way. \u201Cmake\u201D and \u201Cvim\u201D are running "
         "in them, and quitting ends them.",
         {"Quit", "Stop All and Quit", "Cancel"}, false},
        {"two kept sessions and two terminals", {kept, kept}, std::nullopt, 2, {}, "2 sessions are still running.",
         "\u2022 Fix login\n\u2022 Fix login\n\nThey keep running after Moorwick quits, and will be here when Moorwick "
         "opens again.\n\nThe 2 terminals beside them go the same way.",
         {"Quit", "Stop All and Quit", "Cancel"}, true},
    };
    for (const auto& c : cases) {
        const auto prompt = QuitPrompt::make(c.sessions, c.notice, c.terminals, c.programs);
        // The prompt may be empty, so this has to stop the test before the lines below look inside
        // it.
        ASSERT_TRUE(prompt) << c.name;
        EXPECT_EQ(prompt->title, c.title) << c.name;
        EXPECT_EQ(prompt->body, c.body) << c.name;
        EXPECT_EQ(titles(*prompt), c.buttons) << c.name;
        EXPECT_EQ(prompt->quitEndsNothing, c.endsNothing) << c.name;
    }
    // Two terminals with no program in them and no session: quitting ends nothing of interest. A
    // single program named "vim" is enough to bring the question back, as the next line shows.
    EXPECT_FALSE(QuitPrompt::make({}, std::nullopt, 2, {})) << "nothing would end: no question";
    // Whatever its title, the first button stands for the plain quit, here under the words "Quit
    // Anyway".
    EXPECT_EQ(QuitPrompt::make({}, std::nullopt, 1, {"vim"})->buttons[0].choice, Choice::quit);
}

// The question names a session as its tab shows it now, not by the words it was launched with.
TEST(QuitPromptTexts, NameTheSessionsAsTheListShowsThemNow) {
    SessionRunner runner;
    const auto key = *SessionKey::fromRawValue("codex:5f2e0000-0000-4000-8000-000000000001");
    Execution execution{ExecutionID::random(), ProviderID::codex, "/work/", Date{}, false, std::nullopt, std::nullopt,
                        ExecutionHost{ExecutionHost::Tmux{"s", "k"}}};
    // The third value is the name given at launch. It is used only when no tab with the same key
    // supplies a newer one.
    runner.record(SessionRunner::Running{key, execution, "Codex \u00B7 starting"});
    SessionSummary tab{key};
    tab.displayName = "list the files here";
    // The tab is matched to the record by its session key, so its display name takes the place of
    // the launch's name in the question.
    const std::string named = runner.quitPrompt({tab})->body;
    EXPECT_TRUE(named.starts_with("\u2022 list the files here\n\n")) << named;
    const std::string launched = runner.quitPrompt()->body;
    EXPECT_TRUE(launched.starts_with("\u2022 Codex \u00B7 starting\n\n")) << "no tab: the launch's name; " << launched;
}

// A session named "Same name" running in each folder, and its tab.
std::vector<SessionSummary> sameNamedSessionsIn(SessionRunner& runner, const std::vector<std::string>& folders) {
    std::vector<SessionSummary> tabs;
    for (const std::string& folder : folders) {
        // The number of tabs made so far makes the key unique: the first folder gets "same-0", the
        // second "same-1". Without it both sessions would have one key and could not be recorded
        // side by side.
        const auto key = SessionKey::session(ProviderID::claude, "same-" + std::to_string(tabs.size()));
        Execution execution{ExecutionID::random(), ProviderID::claude, folder, Date{}, false, std::nullopt, std::nullopt,
                            ExecutionHost{ExecutionHost::Tmux{"s", key.rawValue()}}};
        runner.record(SessionRunner::Running{key, execution, "Same name"});
        SessionSummary tab{key};
        tab.displayName = "Same name";
        // The tab's project and the execution's folder are the same path, so the naming can be
        // checked with tabs and without them.
        tab.project = ProjectRef{folder};
        tabs.push_back(tab);
    }
    return tabs;
}

// Two sessions of one name, each in its folder, are told apart by their folders.
TEST(QuitPromptTexts, SameNamedSessionsSayTheirFolders) {
    SessionRunner runner;
    const auto tabs = sameNamedSessionsIn(runner, {"/work/api/", "/work/web/"});
    const std::string body = runner.quitPrompt(tabs)->body;
    // The last part of each path is enough to tell "api" from "web". A session whose name is not
    // shared gets no folder, as in the tests above.
    EXPECT_TRUE(body.starts_with("\u2022 Same name \u2014 api\n\u2022 Same name \u2014 web\n\n")) << body;
    EXPECT_TRUE(runner.quitPrompt()->body.starts_with("\u2022 Same name \u2014 api\n\u2022 Same name \u2014 web\n\n"))
        << "without tabs, by the folders they run in";
}

// Same-named sessions in folders of one name say their folders as the session list names them
// ("app · other" beside "app"), not told apart by their paths among the quitting sessions alone.
TEST(QuitPromptTexts, SameNamedSessionsSayTheirFoldersAsTheListNamesThem) {
    SessionRunner runner;
    const auto tabs = sameNamedSessionsIn(runner, {"/home/me/work/app/", "/home/me/other/app/"});
    // Stands for the session list's way of naming folders: the path with "/other/" in it becomes
    // "app · other" and the other one plain "app", as if the list had met that one first.
    const FolderNaming asTheList = [](const ProjectRef& project) {
        return project.path.string().find("/other/") != std::string::npos ? "app \u00B7 other" : "app";
    };
    // Passing the naming function makes the question use the list's words. The newline after "app"
    // in the first search matters: without it, "app · other" would match as well.
    const std::string body = runner.quitPrompt(tabs, asTheList)->body;
    EXPECT_NE(body.find("\u2022 Same name \u2014 app\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\u2022 Same name \u2014 app \u00B7 other\n"), std::string::npos) << body;
    // This is what telling the two paths apart afresh would give for the first folder, a name the
    // list does not show.
    EXPECT_EQ(body.find("app \u00B7 work"), std::string::npos) << body;
}

// A session whose stop is under way is finished with the quit, not kept running: the question
// leaves it out, and asks nothing when it was the only one.
TEST(QuitPromptTexts, LeaveOutASessionWhoseStopIsUnderWay) {
    SessionRunner runner;
    // Keeps the execution ids in the order of the names: ids[0] is "kept" and ids[1] is
    // "stopping".
    std::vector<ExecutionID> ids;
    for (const char* name : {"kept", "stopping"}) {
        const auto key = SessionKey::session(ProviderID::claude, name);
        Execution execution{ExecutionID::random(), ProviderID::claude, "/work/", Date{}, false, std::nullopt, std::nullopt,
                            ExecutionHost{ExecutionHost::Tmux{"s", key.rawValue()}}};
        runner.record(SessionRunner::Running{key, execution, name});
        ids.push_back(execution.id);
    }
    // A stop is marked by execution id and not by session key. The record itself stays live, so it
    // is this mark alone that takes the session out of the question.
    runner.stopsAsked.modify([&](auto& all) { all.insert(ids[1]); });
    const auto prompt = runner.quitPrompt();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->title, "One session is still running.");
    EXPECT_TRUE(prompt->body.starts_with("\u2022 kept\n\n")) << prompt->body;
    runner.stopsAsked.modify([&](auto& all) { all.insert(ids[0]); });
    // The text after << is evaluated only if the expectation fails, that is, when there is a
    // prompt to read the body from.
    EXPECT_FALSE(runner.quitPrompt()) << runner.quitPrompt()->body;
}

TEST(QuitPromptTexts, ListsEightNamesThenACount) {
    // Ten equal sessions, two more than the list names: eight lines with "S", then 10 - 8 = 2 in
    // the closing line.
    const std::vector<Session> ten(10, Session{"S", false, true});
    const auto prompt = QuitPrompt::make(ten, std::nullopt, 0, {});
    EXPECT_NE(prompt->body.find("\u2022 S\n\u2022 and 2 more\n\n"), std::string::npos);
    // All ten sessions are kept and there are no terminals, so an update's relaunch can take
    // "quit" as the answer without asking. With false the answer stays empty and the person has to
    // choose.
    EXPECT_EQ(prompt->answer(true), Choice::quit) << "an update's relaunch ends nothing here";
    EXPECT_EQ(prompt->answer(false), std::nullopt);
}

TEST(UnsavedFilesPromptTexts, WordWhatCanBeSaved) {
    using File = UnsavedFilesPrompt::File;
    // A file is given by its name, then its computer, then two wordings of why it can't be saved:
    // a short one for its line in a list and a full one for when it is the only file. Having those
    // texts is what marks "cut" as not savable.
    const File local("notes.md");
    const File remote("main.c", "build-box");
    const File cut("app.py", "laptop", "(laptop is not connected, so it can't be saved)",
                   "laptop is not connected, so it can't be saved. Your changes will be lost if you quit.");
    struct Case {
        const char* name;
        std::vector<File> files;
        std::string title;
        std::string body;
        std::vector<std::string> buttons;
    };
    // The first button follows what can be saved: "Save" for one file, "Save All" when all of
    // several can be, "Save Others" when only some can. If none can be saved there is no save
    // button, and "Cancel" moves to the front so that losing the changes is not the first choice.
    const std::vector<Case> cases{
        {"one local", {local}, "Save the changes to \u201Cnotes.md\u201D before quitting?",
         "Your changes will be lost if you don\u2019t save them.", {"Save", "Don\u2019t Save", "Cancel"}},
        {"three savable", {local, remote, local}, "3 files have unsaved changes.",
         "\u2022 notes.md\n\u2022 main.c on build-box\n\u2022 notes.md\n\nYour changes will be lost if you don\u2019t save them.",
         {"Save All", "Don\u2019t Save", "Cancel"}},
        {"some cannot be saved", {remote, remote, cut}, "3 files have unsaved changes.",
         "\u2022 main.c on build-box\n\u2022 main.c on build-box\n\u2022 app.py (laptop is not connected, so it can't be "
         "saved)\n\nSave Others saves the rest. Changes to files that can't be saved will be lost if you quit.",
         {"Save Others", "Don\u2019t Save", "Cancel"}},
        {"one that cannot be saved", {cut}, "\u201Capp.py\u201D on laptop has unsaved changes.",
         "laptop is not connected, so it can't be saved. Your changes will be lost if you quit.",
         {"Cancel", "Don\u2019t Save"}},
        {"none can be saved", {cut, cut}, "2 files have unsaved changes.",
         "\u2022 app.py (laptop is not connected, so it can't be saved)\n\u2022 app.py (laptop is not connected, so it "
         "can't be saved)\n\nNone of them can be saved now. Your changes will be lost if you quit.",
         {"Cancel", "Don\u2019t Save"}},
    };
    for (const auto& c : cases) {
        const auto prompt = UnsavedFilesPrompt::make(c.files);
        ASSERT_TRUE(prompt) << c.name;
        EXPECT_EQ(prompt->title, c.title) << c.name;
        EXPECT_EQ(prompt->body, c.body) << c.name;
        std::vector<std::string> buttons;
        for (const auto& b : prompt->buttons) buttons.push_back(b.title);
        EXPECT_EQ(buttons, c.buttons) << c.name;
    }
    // No unsaved files, no question, just as with the quit prompt.
    EXPECT_FALSE(UnsavedFilesPrompt::make({}));
    // The list stops at eight names here too: 12 - 8 = 4 are left for the closing line.
    const auto twelve = UnsavedFilesPrompt::make(std::vector<File>(12, local));
    EXPECT_NE(twelve->body.find("\u2022 and 4 more"), std::string::npos);
}

TEST(PhoneText, LosesEveryControlButTabAndNewlineAndBothPasteMarkers) {
    // Terminals put these two markers around pasted text. The closing one inside the text would
    // end the paste early, and what follows would count as typed. Whole markers are taken out,
    // since dropping the escape character alone would leave "[201~" behind. In the nested case,
    // removing the inner marker joins "\x1b[20" and "1~" into a new one, so a single pass is not
    // enough. The two bytes of "é" lie above the control range and must stay.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\tb\nc", "a\tb\nc"},
        {"x\x1b[201~; rm -rf ~\n", "x; rm -rf ~\n"},
        {"\x1b[200~inside\x1b[201~", "inside"},
        {"bell\x07 back\x08 cr\r esc\x1b del\x7f", "bell back cr esc del"},
        {"\x1b[20\x1b[201~1~", ""},  // a marker that taking out another one puts together goes too
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionRunner::terminalSafeText(c.in), c.out) << c.in;
}

TEST(RemoteControlLinks, TakeOnlyTheIdFormTheAgentWrites) {
    // The id is used as it stands, with digits, letters of both cases, "-" and "_" after the
    // "session_" prefix.
    EXPECT_EQ(RemoteControlLink::url("session_01AbC-9_z"), "https://claude.ai/code/session_01AbC-9_z");
    // Most of these break the form in one place: nothing after the prefix, a prefix in capitals,
    // or a character such as "/", "?", "#" or "@" that has a meaning of its own in an address and
    // could make the link lead elsewhere.
    for (const std::string bad : {"", "session_", "evil.example/x", "session_../../admin", "session_a@evil.example",
                                  "session_a/b", "session_a?b=c", "session_a#b", "SESSION_abc", "session_a b"}) {
        EXPECT_EQ(RemoteControlLink::url(bad), std::nullopt) << bad;
    }
    // Each character here is allowed, so the refusal comes from the length alone.
    EXPECT_EQ(RemoteControlLink::url("session_" + std::string(200, 'a')), std::nullopt);
}

// The seconds set when the execution started, not when it ended; the exit status 1 is what makes
// it ended. PendingExits goes by this start when it has to make room.
Execution endedAt(int seconds) {
    Execution made{ExecutionID::random(), ProviderID::claude, "/w/", Date{} + std::chrono::seconds(seconds),
                   false, std::nullopt, ExitStatus::exited(1), ExecutionHost{ExecutionHost::Tmux{"s", "p"}}};
    return made;
}

TEST(PendingExitsTests, KeepTheLatestAndNeverDropTheOneJustNoted) {
    PendingExits pending;
    std::vector<Execution> noted;
    // Fills the store to its limit of 32, with starts from 100 to 131 seconds, so the next note
    // has to push one out.
    for (int index = 0; index < 32; ++index) {
        noted.push_back(endedAt(100 + index));
        pending.note(noted.back());
    }
    // With a start at 1 second this would be the first to go if the earliest were simply dropped.
    // The new entry is spared, so the one that started at 100 leaves and the size stays 32.
    const Execution oldest = endedAt(1);  // started before all the others
    pending.note(oldest);
    EXPECT_EQ(pending.exits.size(), 32u);
    EXPECT_TRUE(pending.claim(oldest.id)) << "the launch about to record it still finds it";
    EXPECT_FALSE(pending.exits.contains(noted.front().id)) << "the earliest of the others made room";
    // A claim takes the exit out of the store, so an exit is handed over once. A second claim
    // answers false, as does one for an id that was never noted.
    EXPECT_FALSE(pending.claim(oldest.id)) << "claimed once";
    EXPECT_FALSE(pending.claim(ExecutionID::random()));
}

}  // namespace
}  // namespace kestrow
