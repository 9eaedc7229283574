/*
 * Pins down, word for word, the English that MachineWording and MachineBadges produce for a remote
 * computer: its badge tooltip, state line, add-computer checklist, removal dialog and file
 * refusals. Most tests are tables: each row holds an input and the exact text expected, and a loop
 * runs the row and prints it on a mismatch. The tests using the fixture run under a fixed US
 * English locale because grouping commas and clock times follow the default locale. The later
 * plain tests cover refusal sentences, which hold no numbers or times. A change to a sentence in
 * the wording code has to be made here too, often in several rows, since clauses such as "is still
 * connecting" recur.
 */
#include "KestrowUI/Machines/MachineWordingChecks.h"

#include "KestrowUI/Machines/MachineBadges.h"
#include "KestrowUI/Machines/MachineCopying.h"
#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

namespace kestrow::testing {
namespace {

using W = MachineWording::Verdict;
using CheckLine = MachineWording::CheckLine;

// Holds the process-wide default locale at US English for the length of a test, and puts the
// earlier one back so that tests run later in the same process are not affected.
class MachineWordingTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(before_); }

private:
    // A default-constructed QLocale copies the current default. The fixture is constructed before
    // SetUp runs, so this captures the locale from before the change; assigning it after
    // setDefault would save the wrong one.
    QLocale before_;
};

// Builds the status that the wording functions take, varying only the state. The icon is set to
// "cube" so that a test can tell that a badge carries the machine's own icon and not some default.
MachineStatus listed(MachineState state) {
    MachineStatus status{Machine{mini}};
    status.machine.name = "mini";
    status.machine.icon = "cube";
    status.state = std::move(state);
    return status;
}

TEST_F(MachineWordingTest, BadgesFollowTheState) {
    // Built from local time and converted to an epoch value, so that formatting it back in local
    // time gives 2:05 PM in whatever time zone the tests run.
    const Date since = std::chrono::system_clock::from_time_t(QDateTime(QDate(2026, 3, 1), QTime(14, 5)).toSecsSinceEpoch());
    struct Case {
        MachineState state;
        MachineBadge::Look look;
        std::string tooltip;
    };
    // Some details are shown and others dropped: sign-in and different-machine attention have
    // fixed sentences, so "a password" and "x" must not appear, while an unsafe folder's detail
    // follows a colon. An empty detail or reason must leave no dangling colon, as the "needs you"
    // and "unreachable since" rows check.
    const std::vector<Case> cases{
        {MachineState::connected(), MachineBadge::Look::plain, "mini"},
        {MachineState::connecting(), MachineBadge::Look::plain, "mini · connecting"},
        {MachineState::off(), MachineBadge::Look::dimmed, "mini · not connected"},
        {MachineState::needsYou({MachineAttention::Kind::signIn, "a password"}), MachineBadge::Look::dimmedWithBadge,
         "mini · needs you to sign in"},
        {MachineState::needsYou({MachineAttention::Kind::differentMachine, "x"}), MachineBadge::Look::dimmedWithBadge,
         "mini · mini now reaches a different computer or account"},
        {MachineState::needsYou({MachineAttention::Kind::unsupported, ""}), MachineBadge::Look::dimmedWithBadge,
         "mini · needs you"},
        {MachineState::needsYou({MachineAttention::Kind::unsafeControlFolder, "its folder is shared"}),
         MachineBadge::Look::dimmedWithBadge, "mini · needs you: its folder is shared"},
        {MachineState::unreachable(since, ""), MachineBadge::Look::dimmedWithBadge, "mini · unreachable since 2:05\u202fPM"},
        {MachineState::unreachable(since, "no route"), MachineBadge::Look::dimmedWithBadge,
         "mini · unreachable since 2:05\u202fPM: no route"},
    };
    for (const auto& c : cases) {
        const auto badge = MachineBadges::of(listed(c.state));
        EXPECT_EQ(badge.look, c.look) << c.tooltip;
        EXPECT_EQ(badge.icon, "cube");
        // Locales differ in the space before PM; compare with either.
        std::string tooltip = badge.tooltip;
        // Only the single plain space is swapped for the narrow no-break space. Where the locale
        // data already uses the narrow one, find gives npos and the tooltip is compared as it is.
        if (auto at = tooltip.find(" PM"); at != std::string::npos) tooltip.replace(at, 1, "\u202f");
        EXPECT_EQ(tooltip, c.tooltip);
    }
    // A badge can be asked for by ID alone, with no status behind it. It then has a generic name,
    // looks dimmed and carries no state, so code reading the state of a badge must allow for an
    // empty one.
    const auto unknown = MachineBadges::unknown(mini);
    EXPECT_EQ(unknown.name, "another computer");
    EXPECT_EQ(unknown.look, MachineBadge::Look::dimmed);
    EXPECT_EQ(unknown.tooltip, "On a computer that is not in Settings › Remote Computers");
    EXPECT_FALSE(unknown.state);
}

TEST_F(MachineWordingTest, NumbersAndPaths) {
    // The counts are done, then total. A total of 0 means there is nothing to count against yet,
    // so the line ends at the ellipsis instead of saying "0 of 0".
    EXPECT_EQ((MachineCopying{mini, "mini", 1200, 3400}).line(), "Copying mini's sessions… 1,200 of 3,400");
    EXPECT_EQ((MachineCopying{mini, "mini", 0, 0}).line(), "Copying mini's sessions…");
    // Units step by 1000, not 1024, and negative sizes are shown as 0 bytes. KB are whole numbers
    // and larger units have one decimal: 1499 gives 1 KB, 1500 gives 2 KB. The unit is picked
    // before rounding, so 999600 is 999.6 KB and reads "1,000 KB", not "1.0 MB". TB is the last
    // unit, so 7000000000000000 stays "7,000.0 TB".
    const std::vector<std::pair<std::int64_t, std::string>> sizes{
        {-5, "0 bytes"},  {999, "999 bytes"},   {1000, "1 KB"},          {1499, "1 KB"},
        {1500, "2 KB"},   {999600, "1,000 KB"}, {1000000, "1.0 MB"},     {2345678901, "2.3 GB"},
        {7000000000000, "7.0 TB"}, {7000000000000000, "7,000.0 TB"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(MachineWording::size(bytes), text) << bytes;
    struct Path {
        std::string path;
        std::optional<std::string> home;
        std::string shown;
    };
    // The home folder is matched by whole path components, with a trailing slash on it ignored.
    // "/home/anabel/x" starts with the characters of "/home/ana" but is not inside it, so it stays
    // whole. A home of "/" shortens nothing, or every absolute path would gain a tilde.
    const std::vector<Path> paths{
        {"/home/ana", "/home/ana/", "~"},          {"/home/ana/src", "/home/ana", "~/src"},
        {"/home/anabel/x", "/home/ana", "/home/anabel/x"}, {"/etc", "/", "/etc"},
        {"/home/ana", std::nullopt, "/home/ana"},
    };
    for (const auto& p : paths) EXPECT_EQ(MachineWording::abbreviated(p.path, p.home), p.shown) << p.path;
    // Only the largest unit that fits is named and the rest is dropped: 61 seconds is "1 minute",
    // without the odd second. The singular and plural forms are both covered.
    EXPECT_EQ(MachineWording::durationInWords(61), "1 minute");
    EXPECT_EQ(MachineWording::durationInWords(7200), "2 hours");
    EXPECT_EQ(MachineWording::durationInWords(59), "59 seconds");
}

TEST_F(MachineWordingTest, StateLinesAndClauses) {
    auto connected = listed(MachineState::connected());
    EXPECT_EQ(MachineWording::stateLine(connected), "Connected");
    connected.facts = MachineFacts{};
    // Codex is stored first but named second in the expected line, so the order of the text does
    // not follow the order in which tools were added.
    connected.facts->tools[ProviderID::codex] = RemoteTool{"/usr/bin/codex", "0.40.0"};
    connected.facts->tools[ProviderID::claude] = RemoteTool{"/usr/bin/claude", "2.1.0"};
    EXPECT_EQ(MachineWording::stateLine(connected), "Connected · Claude Code 2.1.0 · Codex 0.40.0");
    // A default RemoteTool has neither path nor version and stands for a tool that was not found.
    // The state line leaves it out altogether, though the checklist has a caution for the same
    // value.
    connected.facts->tools[ProviderID::claude] = RemoteTool{};
    EXPECT_EQ(MachineWording::stateLine(connected), "Connected · Codex 0.40.0");
    // These differ from the badge tooltips for the same states: they start with a capital, and an
    // unreachable machine is described without the time it was lost.
    const std::vector<std::pair<MachineState, std::string>> lines{
        {MachineState::connecting(), "Connecting…"},
        {MachineState::off(), "Off"},
        {MachineState::unreachable({}, ""), "Unreachable"},
        {MachineState::unreachable({}, "timed out"), "Unreachable: timed out"},
        {MachineState::needsYou({MachineAttention::Kind::signIn, ""}), "Needs you to sign in"},
        {MachineState::needsYou({MachineAttention::Kind::differentMachine, "x"}),
         "Needs you: mini now reaches a different computer or account"},
        {MachineState::needsYou({MachineAttention::Kind::unsupported, "old shell"}), "Needs you: old shell"},
    };
    for (const auto& [state, line] : lines) EXPECT_EQ(MachineWording::stateLine(listed(state)), line);

    // The clause is used when something failed for want of a connection, so even a connected state
    // reads "not connected". Passing the state through unanswered first turns connected into
    // "still connecting", for a machine that is listed as connected but gave no answer.
    EXPECT_EQ(MachineWording::notConnectedClause("mini", MachineState::connected()), "mini is not connected");
    EXPECT_EQ(MachineWording::notConnectedClause("mini", MachineWording::unanswered(MachineState::connected())),
              "mini is still connecting");
    EXPECT_EQ(MachineWording::notCopiedYet("mini", std::nullopt), "mini is not connected, so this transcript has not been copied yet.");
    // No value means there is nothing to warn about, because this tmux keeps sessions running. The
    // other kinds of support give a full sentence, and an empty reason is replaced by a general
    // one instead of leaving a gap.
    EXPECT_EQ(MachineWording::notKeptRunning("mini", RemoteTmuxSupport::holds("3.4", "/usr/bin/tmux", {})), std::nullopt);
    EXPECT_EQ(MachineWording::notKeptRunning("mini", RemoteTmuxSupport::tooOld("2.9")),
              "Not kept running: this session ends when the connection to mini does. Its tmux, 2.9, is too old to keep "
              "sessions running (3.2a or later).");
    EXPECT_EQ(MachineWording::notKeptRunning("mini", RemoteTmuxSupport::unusable("3.3", "")),
              "Not kept running: this session ends when the connection to mini does. Its tmux can't keep sessions running.");
    // The size goes through the same rounding as above, so 1500 bytes reads "2 KB".
    EXPECT_EQ(MachineWording::mirrorSentence("mini", 1500),
              "Moorwick keeps a copy of mini's Claude Code and Codex transcripts on this computer (2 KB) so that it can "
              "list and search them. Removing mini deletes it.");
    // The count changes the noun, the verb and the closing words together: "closes that file" for
    // one, "closes them" for more. Large counts are grouped, as in 1,200.
    EXPECT_EQ(MachineWording::unsavedFilesClose(1, "mini"), "1 file on mini has unsaved edits; removing it closes that file.");
    EXPECT_EQ(MachineWording::unsavedFilesClose(1200, "mini"),
              "1,200 files on mini have unsaved edits; removing it closes them.");
}

TEST_F(MachineWordingTest, ChecklistLines) {
    const std::optional<std::string> home = "/home/ana";
    // The checklist is given a lookup from machine ID to stored name, so that a duplicate can be
    // named as the user knows it. This lookup knows a name for each ID; the next one knows none,
    // which exercises the fallback.
    auto added = [](const MachineID&) -> std::optional<std::string> { return "old mini"; };
    auto none = [](const MachineID&) -> std::optional<std::string> { return std::nullopt; };
    RemoteTool codex{"/home/ana/bin/codex", "0.40.0"};
    codex.runsInBackgroundService = true;
    struct Case {
        MachineCheck check;
        CheckLine line;
    };
    // Each row gives both verdict and text, since the same item can pass, caution or fail. Worked
    // values: 42 ms reads 0.04 s, while 1250 ms reads 1.2 s with one decimal. The clock counts as
    // in step up to and including 60 seconds; at -61 it is a caution, and a negative difference
    // means the machine is behind. Linux is named before the distribution, but for darwin the
    // system's own name is enough. Paths under home are shortened with a tilde.
    const std::vector<Case> cases{
        {MachineCheck::pending(MachineCheck::Item::tmux), {W::pending, ""}},
        {MachineCheck::reachable("ana", std::chrono::milliseconds(42), home), {W::passed, "Signed in as ana (0.04 s)"}},
        {MachineCheck::reachable("ana", std::chrono::milliseconds(1250), home), {W::passed, "Signed in as ana (1.2 s)"}},
        {MachineCheck::unreachable("ssh: connect to host mini port 22: Connection refused", false),
         {W::failed, "ssh: connect to host mini port 22: Connection refused"}},
        {MachineCheck::usableSystem("linux", "Debian GNU/Linux 12"), {W::passed, "Linux · Debian GNU/Linux 12"}},
        {MachineCheck::usableSystem("darwin", "macOS 14.2"), {W::passed, "macOS 14.2"}},
        {MachineCheck::usableSystem("linux", ""), {W::passed, "Linux"}},
        {MachineCheck::unsupportedSystem("freebsd", false), {W::failed, "mini runs freebsd, which Moorwick can't use yet."}},
        {MachineCheck::unsupportedSystem("linux", true), {W::failed, "mini's tools are BusyBox's, which Moorwick can't use yet."}},
        {MachineCheck::alreadyAdded(mini), {W::failed, "That's old mini, which is already added."}},
        {MachineCheck::toolLine(ProviderID::claude, RemoteTool{}), {W::caution, "Not found on the login shell's PATH"}},
        {MachineCheck::toolLine(ProviderID::codex, codex), {W::passed, "0.40.0 · ~/bin/codex · runs sessions in its background service"}},
        {MachineCheck::clock(60), {W::passed, "In step"}},
        {MachineCheck::clock(-61), {W::caution, "1 minute behind this computer. Times on its sessions will be off by that much."}},
        {MachineCheck::clock(7300.4), {W::caution, "2 hours ahead of this computer. Times on its sessions will be off by that much."}},
        {MachineCheck::runtimeFolder("/home/ana/.moorwick", true), {W::passed, "~/.moorwick"}},
        {MachineCheck::runtimeFolder("/tmp/it's", false),
         {W::caution, "Its path has a ' or \\ in it, so sessions there can be listed but not opened live."}},
        {MachineCheck::notThisComputer(), {W::passed, "—"}},
        {MachineCheck::notAddedYet(), {W::passed, "—"}},
        {MachineCheck::isThisComputer(), {W::failed, "That's this computer."}},
        {MachineCheck::tmux(RemoteTmuxSupport::missing()),
         {W::caution, "Not found · sessions there end when the connection does. Install tmux on mini to keep them running."}},
        {MachineCheck::tmux(RemoteTmuxSupport::unusable("3.3a", "its socket folder is not ours")),
         {W::caution, "3.3a · its socket folder is not ours · sessions there end when the connection does."}},
        {MachineCheck::files(RemoteFileSupport::readOnly(ReadOnlyCause::noBase64Decode)),
         {W::caution, "base64 can't decode · files here open read-only"}},
    };
    for (const auto& c : cases) EXPECT_EQ(MachineWording::line(c.check, "mini", added, home), c.line) << c.line.text;
    // When the lookup has no name for the ID, the sentence falls back to the name of the machine
    // being added, so it never reads with an empty name.
    EXPECT_EQ(MachineWording::line(MachineCheck::alreadyAdded(mini), "mini", none, home).text,
              "That's mini, which is already added.");
    // The command is written with no-break spaces and non-breaking hyphens so that a narrow sheet
    // does not split it across lines. Comparing with ordinary spaces and hyphens would fail though
    // the text looks the same.
    EXPECT_EQ(MachineWording::files(RemoteFileSupport::editable(false)).text,
              "Files can be edited here · access lists aren't kept by a save (no\u00a0cp\u00a0\u2011\u2011attributes\u2011only)");
    EXPECT_EQ(MachineWording::title(MachineCheck::Item::thisComputer), "This computer?");
    // Known symbols have a spoken name; one without an entry is returned unchanged, so a new icon
    // still has some name.
    EXPECT_EQ(MachineWording::iconName("circle.grid.2x2"), "Four circles");
    EXPECT_EQ(MachineWording::iconName("star"), "star");
}

TEST_F(MachineWordingTest, TmuxLossesAreOneSentence) {
    using Loss = RemoteTmuxSupport::Loss;
    // The ending has to agree with the number of losses: one gives "doesn't have this", two "has
    // both", three "has none of these". No losses gives no sentence at all, not an empty one.
    EXPECT_EQ(MachineWording::lossesSentence({}), std::nullopt);
    EXPECT_EQ(MachineWording::lossesSentence({Loss::links}),
              "Links the agents print can't be clicked (tmux 3.4 doesn't have this).");
    EXPECT_EQ(MachineWording::lossesSentence({Loss::links, Loss::themeQueries}),
              "Links the agents print can't be clicked, and the agents can't tell whether the theme is light or dark "
              "(tmux 3.4 has both).");
    // Losses do not lower the verdict: the sessions are still kept running, so the line passes and
    // the losses are added after it.
    EXPECT_EQ(MachineWording::tmux(RemoteTmuxSupport::holds("3.3a", "/usr/bin/tmux",
                                                            {Loss::links, Loss::themeQueries, Loss::deadPaneLine}),
                                   "mini"),
              (CheckLine{W::passed,
                         "3.3a · sessions keep running when the connection drops. Links the agents print can't be clicked, the "
                         "agents can't tell whether the theme is light or dark, and a session that ended shows a line from tmux "
                         "under its last screen (tmux 3.4 has none of these)."}));
}

TEST_F(MachineWordingTest, RemovalQuestions) {
    // The raw form is the provider, the session's ID and, after the @, the machine's raw value,
    // which here is mini's.
    const auto claude = *SessionKey::fromRawValue("claude:1b4e28ba-2fa1-41d2-883f-0016d3cca427@a1b2c3d4e5f60718");
    const auto codex = *SessionKey::fromRawValue("codex:019a0c5e-8b10-7c52-9d3c-0a1b2c3d4e5f@a1b2c3d4e5f60718");
    // Only the Codex session has a name. The Claude one gets no value, so the dialog has to
    // describe it generally as "a Claude Code session".
    auto named = [&](const SessionKey& key) -> std::optional<std::string> {
        if (key == codex) return "Parser fix";
        return std::nullopt;
    };
    // Supplies the phrase for programs running in terminals. It reads the first entry
    // unconditionally, so it may be called only with a non-empty list; the idle removal below
    // passes an empty one.
    auto running = [](const std::vector<std::string>& programs) {
        return "“" + programs.front() + "”" + (programs.size() == 1 ? " is running" : " and more are running");
    };
    const std::string keptLine =
        " Nothing of Claude Code's or Codex's on mini is touched. Renames, pins, themes and favourites are kept, and come "
        "back if mini is added again.";

    // Two sessions are running and the machine answers, so they can be stopped first and the
    // confirm button says so. The figures end up in the text as "2 sessions" and "2 KB", the
    // latter from 1500 bytes. The running terminal program gets its own sentence, because removal
    // ends it too.
    MachineRemoval reachable{2, 1500, {claude, codex}, true, MachineState::connected(), {"vim"}};
    const auto asked = MachineWording::removalDialog("mini", reachable, named, running);
    EXPECT_EQ(asked.title, "Remove mini?");
    EXPECT_EQ(asked.confirm, "Stop Them and Remove");
    EXPECT_EQ(asked.message,
              "Moorwick is running a Claude Code session and “Parser fix” on mini, and they are stopped first. “vim” is "
              "running in a terminal on mini, and removing mini ends it. Its 2 sessions leave the list, and the 2 KB copy "
              "of its transcripts on this computer is deleted, along with Moorwick's folder on mini." +
                  keptLine);

    // With the machine out of reach nothing there can be stopped or deleted. The button becomes
    // "Remove Anyway", the text offers a way to stop the session first, and it says that the
    // remote folder stays behind. "vim" is passed in but not mentioned in this form.
    MachineRemoval off{1, 999, {claude}, false, MachineState::off(), {"vim"}};
    const auto offAsked = MachineWording::removalDialog("mini", off, named, running);
    EXPECT_EQ(offAsked.confirm, "Remove Anyway");
    EXPECT_EQ(offAsked.message,
              "a Claude Code session may still be running on mini, and can't be stopped while it is not connected and "
              "didn't answer just now. To stop it first, Cancel and connect mini. Its one session leaves the list, and the "
              "999 bytes copy of its transcripts on this computer is deleted. Moorwick's folder on mini, a few kilobytes, "
              "stays until it is deleted by hand, because mini is not connected, and didn't answer just now." +
                  keptLine);

    // With no running sessions and no terminal programs there is nothing to warn about, so the
    // button is the plain "Remove".
    MachineRemoval idle{0, 0, {}, true, MachineState::connected(), {}};
    EXPECT_EQ(MachineWording::removalDialog("mini", idle, named, running).confirm, "Remove");
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {

// The four refusal tables of a computer's files, cell by cell: opening, saving, making and
// changing (move, rename, remove) each word every error their own way.
TEST(MachineWording, EachFileOperationWordsTheRefusalsOfTheComputerAsItsTableSays) {
    using E = ProjectFileError;
    const std::optional<MachineState> none;
    struct Row {
        E error;
        std::string open, save, make, change;
    };
    const std::string never = ", which Moorwick never changes";
    const std::string inside = "it would be inside an agent\u2019s own data on mini" + never;
    // Columns are open, save, make and change. Only some of them lower the first letter:
    // "Permission denied" keeps its capital when saving, and "No space left" keeps it when opening
    // and saving. A read-only machine gives just the reason on opening, while the three that write
    // explain that files there open read-only. Protected data is worded more broadly for changes,
    // since a folder being moved may also hold such data.
    const Row rows[] = {
        {E::notConnected("mini"), "mini is not connected", "mini is not connected", "mini is not connected",
         "mini is not connected"},
        {E::noAnswer("mini"), "mini didn't answer", "mini is unreachable", "mini is unreachable", "mini is unreachable"},
        {E::refused("Permission denied"), "permission denied on mini", "Permission denied on mini",
         "permission denied on mini", "permission denied on mini"},
        {E::refused("SELinux forbids it"), "SELinux forbids it on mini", "SELinux forbids it on mini",
         "SELinux forbids it on mini", "SELinux forbids it on mini"},
        {E::readOnly("Its digest tool is missing"), "Its digest tool is missing",
         "files on mini open read-only: Its digest tool is missing", "files on mini open read-only: Its digest tool is missing",
         "files on mini open read-only: Its digest tool is missing"},
        {E::failed("No space left"), "No space left", "No space left", "no space left", "no space left"},
        {E::notRegularFile(), "it is not a regular file on mini", "it is not a regular file on mini",
         "it is not a regular file on mini", "it is not a regular file on mini"},
        {E::protectedData(), inside, inside, inside,
         "it is, or holds, data on mini that Moorwick never changes \u2014 an agent\u2019s own, the home folder, or "
         "Moorwick\u2019s own folder"},
        {E::exists(), "there is already a file of that name there", "there is already a file of that name on mini",
         "there is already a file of that name on mini", "there is already an item called \u201Cnew\u201D there"},
        {E::corrupt(), "what arrived was not what was sent",
         "what reached mini was not what was sent, so the file was left as it was",
         "what reached mini was not what was sent, so the file was left as it was",
         "what reached mini was not what was sent, so the file was left as it was"},
        {E::tooManyChannels(), "mini has too many open terminals for its files to be read; close one",
         "mini has too many open terminals for a save to reach it", "mini has too many open terminals; close one",
         "mini has too many open terminals; close one"},
    };
    // No state is passed, so the words come from the error alone. Creating wraps its reason into a
    // whole sentence with a final period, which is why the table holds bare clauses. The name
    // "new" given to whyNotChanged shows up only in the exists row.
    for (const Row& row : rows) {
        EXPECT_EQ(MachineWording::cantOpen(row.error, "mini", none), row.open) << row.error.what();
        EXPECT_EQ(MachineWording::whyNotSaved(row.error, "mini"), row.save) << row.error.what();
        EXPECT_EQ(MachineWording::cantCreate(row.error, "mini", none), "Can't create it: " + row.make + ".")
            << row.error.what();
        EXPECT_EQ(MachineWording::whyNotChanged(row.error, "new", "mini", none), row.change) << row.error.what();
    }
}

// Where the computer's state is known, opening words an unanswered connected computer as still
// connecting; making and changing word the state as it is; saving never takes a state.
TEST(MachineWording, TheComputersStateReachesTheRefusalsThatTakeIt) {
    using E = ProjectFileError;
    const E away = E::notConnected("mini");
    // The same error and state read differently by operation: for a connected machine, opening
    // says "still connecting", but creating says "not connected". When the state itself is
    // connecting, opening and changing agree.
    EXPECT_EQ(MachineWording::cantOpen(away, "mini", MachineState::connected()), "mini is still connecting");
    EXPECT_EQ(MachineWording::cantOpen(away, "mini", MachineState::connecting()), "mini is still connecting");
    EXPECT_EQ(MachineWording::cantCreate(away, "mini", MachineState::connected()), "Can't create it: mini is not connected.");
    EXPECT_EQ(MachineWording::whyNotChanged(away, "new", "mini", MachineState::connecting()), "mini is still connecting");
    // cantBeAsked uses the words for a save that can't get a channel, and adds what to do about
    // it. A missing answer stays "unreachable" even when the state passed says connected.
    EXPECT_EQ(MachineWording::cantBeAsked(E::tooManyChannels(), "mini", std::nullopt),
              "mini has too many open terminals for a save to reach it; close one");
    EXPECT_EQ(MachineWording::cantBeAsked(E::noAnswer("mini"), "mini", MachineState::connected()), "mini is unreachable");
}

// Opening fits a computer's own words into its sentence: trimmed, without final periods,
// lower-cased unless they start with an acronym.
TEST(MachineWording, ARefusalsWordsAreFittedIntoTheSentence) {
    // Spaces and line breaks go first, then the final periods, so "  ...  " ends up empty and,
    // like an empty reply, becomes "refused". "NFS" keeps its capitals as an acronym. The accented
    // row checks that lower-casing works on characters and not on single bytes, since that letter
    // takes two bytes in UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"Permission denied.\n", "permission denied"}, {"  ...  ", "refused"},       {"", "refused"},
        {"NFS is stale..", "NFS is stale"},           {"no such file", "no such file"}, {"\u00C9crit", "\u00E9crit"},
    };
    for (const auto& [words, fitted] : cases) {
        EXPECT_EQ(MachineWording::cantOpen(ProjectFileError::refused(words), "mini", std::nullopt), fitted + " on mini")
            << words;
    }
}

}  // namespace
}  // namespace kestrow::testing
