/*
 * Exercises the move of an installed copy from its old folder name, Kestrow, to its new one,
 * Moorwick. The pure decisions, step and reconciling, are checked with tables of inputs. The whole
 * pass, relaunch, runs over real folders in a temporary place, while trashing, opening and
 * registering are replaced by recorders. It may discard an older second copy first, then rename or
 * follow a link, and finally open the result. The remaining tests cover the probe for a running
 * server and the removal of the link left at the old name.
 */
#include "Moorwick/BundleRename.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "tests/Moorwick/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <fstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using Situation = BundleRename::Situation;
using Step = BundleRename::Step;
using Beside = BundleRename::Beside;
using Reconciling = BundleRename::Reconciling;

// Looks for a whole message, not a part of one, so a change of wording in the log breaks the tests
// that use it.
bool logged(const LogCapture& log, const std::string& message) {
    const std::vector<std::string> messages = log.messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

TEST(BundleRenameTests, DecidesTheStepForTheRunningCopy) {
    struct Case {
        Situation situation;
        Step step;
    };
    // The flags are, in the order of the trace below: link, writable folder, new name taken,
    // server running. The last three rows each turn one flag of the renaming row and get stay, so
    // any one of these obstacles is enough. The link row is followed although its other flags
    // would all forbid a rename.
    const std::vector<Case> cases{
        {{"Moorwick", false, true, false, false}, Step::stay},
        {{"moorwick", false, true, false, false}, Step::stay},
        {{"Something", false, true, false, false}, Step::stay},
        {{"Kestrow", true, false, true, true}, Step::followLink},
        {{"Kestrow", false, true, false, false}, Step::rename},
        {{"KESTROW", false, true, false, false}, Step::rename},
        {{"Kestrow", false, false, false, false}, Step::stay},
        {{"Kestrow", false, true, true, false}, Step::stay},
        {{"Kestrow", false, true, false, true}, Step::stay},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.situation.name + (item.situation.isSymbolicLink ? " link" : "") +
                     (item.situation.folderIsWritable ? " writable" : "") +
                     (item.situation.renamedExists ? " renamed-exists" : "") +
                     (item.situation.serverRunning ? " server" : ""));
        EXPECT_EQ(BundleRename::step(item.situation), item.step);
    }
}

TEST(BundleRenameTests, DecidesAboutTheSecondCopy) {
    struct Case {
        const char* runningAs;
        std::optional<std::int64_t> build;
        Beside beside;
        bool serverRunning;
        Reconciling decision;
    };
    // The new name wins a tie: build 5 as Moorwick discards another 5, while build 5 as Kestrow
    // leaves it and discards only a lower build such as 4. A second copy without a build number
    // counts as older. A running copy without one decides nothing, and a running server rules out
    // any discarding.
    const std::vector<Case> cases{
        {"Moorwick", std::nullopt, Beside::copy(1), false, Reconciling::none},
        {"Moorwick", 5, Beside::nothing(), false, Reconciling::none},
        {"Moorwick", 5, Beside::copy(1), true, Reconciling::none},
        {"Moorwick", 5, Beside::copy(5), false, Reconciling::discardOther},
        {"Moorwick", 5, Beside::copy(std::nullopt), false, Reconciling::discardOther},
        {"Moorwick", 5, Beside::copy(6), false, Reconciling::none},
        {"Kestrow", 5, Beside::copy(4), false, Reconciling::discardOther},
        {"kestrow", 5, Beside::copy(std::nullopt), false, Reconciling::discardOther},
        {"Kestrow", 5, Beside::copy(5), false, Reconciling::none},
        {"Other", 5, Beside::copy(1), false, Reconciling::none},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.runningAs) + " " + (item.build ? std::to_string(*item.build) : "none"));
        EXPECT_EQ(BundleRename::reconciling(item.runningAs, item.build, item.beside, item.serverRunning), item.decision);
    }
}

// A Unix-domain socket bound at a path, listening or not.
class BoundSocket {
public:
    // Binding creates the socket file, but without listen a connection to it is refused. That
    // gives the tests a socket file with nobody behind it.
    BoundSocket(const fs::path& path, bool listening) : descriptor_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure starts zeroed and at most size minus one bytes are copied, so the path is
        // always terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            (listening && ::listen(descriptor_, 1) != 0)) {
            throw std::runtime_error("no socket at " + path.string());
        }
    }
    ~BoundSocket() { ::close(descriptor_); }

private:
    int descriptor_;
};

TEST(BundleRenameTests, OnlyADefiniteNobodyListensCountsAsNoServer) {
    TempDir folder{"kr-sock"};
    BoundSocket listening(folder / "up.sock", true);
    BoundSocket deaf(folder / "deaf.sock", false);
    struct Case {
        const char* name;
        std::optional<fs::path> socket;
        bool running;
    };
    // Only a missing file or a refused connection counts as no server; what cannot be asked counts
    // as running, so that sessions are not put at risk. The last path has 1 + 107 = 108
    // characters, which fill Linux's 108-byte address field and leave no room for the closing
    // zero.
    const std::vector<Case> cases{
        {"no path", std::nullopt, true},
        {"no socket file", folder / "missing.sock", false},
        {"nobody listens", folder / "deaf.sock", false},
        {"a server listens", folder / "up.sock", true},
        {"a path longer than an address holds", fs::path("/" + std::string(107, 'x')), true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(BundleRename::serverAnswers(item.socket), item.running);
    }
    // A socket this user may not reach tells nothing about the server.
    ::chmod(folder.path().c_str(), 0700);
    const fs::path deafPath = folder / "deaf.sock";
    // The table got false for this same socket. With the folder closed to the user the probe is
    // denied instead of refused, and the answer turns to true.
    EXPECT_EQ(runAsNobody([&] { return BundleRename::serverAnswers(deafPath) ? 1 : 0; }), 1);
}

// One pass over a folder of copies, with the effects recorded.
class RelaunchTests : public ::testing::Test {
protected:
    // Runs one relaunch to its end. waitFor blocks until the coroutine is done, so the local
    // callbacks below outlive it.
    BundleRename::Outcome pass(const fs::path& location, bool serverRunning = false) {
        const BundleRename::ServerQuestion server = [serverRunning] { return serverRunning; };
        // Stands in for the Trash by moving the entry and answering its new place. The entry is
        // recorded as it was handed over, before trimming.
        const BundleRename::Discarding discarding = [this](const fs::path& entry) -> std::optional<fs::path> {
            discarded.push_back(entry);
            // The counter keeps names apart when one test discards from several places: the table
            // of two copies discards in its first and last rows, giving item1 and item2.
            const fs::path away = trash / ("item" + std::to_string(++trashed));
            fs::create_directories(trash);
            fs::rename(FilePathText::trimmed(entry.native()), away);
            return away;
        };
        // A returned text means the opening failed, and nullopt means it worked. The captured this
        // lives in the lambda object and not in the coroutine's frame, so the callable must stay
        // alive until the task ends.
        const BundleRename::Opening opening = [this](const fs::path& copy) -> QCoro::Task<std::optional<std::string>> {
            opened.push_back(copy);
            co_return openingFails ? std::optional<std::string>("the program could not be started") : std::nullopt;
        };
        const BundleRename::Registering registering = [this](const fs::path& copy) {
            registered.push_back(copy);
            return 0;
        };
        return QCoro::waitFor(BundleRename::relaunch(location, server, discarding, opening, registering));
    }

    TempDir folder{"bundle-rename"};
    // Built from the folder, so it has to be declared after it.
    fs::path trash = folder / ".trash";
    std::vector<fs::path> discarded;
    std::vector<fs::path> opened;
    std::vector<fs::path> registered;
    bool openingFails = false;
    int trashed = 0;
};

TEST_F(RelaunchTests, RenamesACopyUnderTheOldNameWhenNoSessionsAreHeld) {
    for (const char* former : {"Kestrow", "kestrow"}) {
        SCOPED_TRACE(former);
        TempDir place{"bundle-rename"};
        const fs::path copy = makeBundle(place, former, "7");
        LogCapture log;
        // Both spellings run in one fixture, so the record of the first round must go. The
        // registered list is not cleared, which is why only its last entry is checked below.
        opened.clear();
        EXPECT_EQ(pass(copy), BundleRename::Outcome::relaunched);
        // Paths with and without a trailing slash compare as different, so the expected path is
        // put into the folder form first.
        const fs::path renamed = asFolderPath(place / "Moorwick");
        EXPECT_TRUE(fs::exists(renamed / "manifest.json"));
        // exists follows links, so this also rules out a working link left at the old name.
        EXPECT_FALSE(fs::exists(place / former));
        EXPECT_EQ(opened, std::vector<fs::path>{renamed});
        EXPECT_EQ(registered.back(), renamed);
        EXPECT_TRUE(logged(log, "the bundle has its new name; opening it from there"));
    }
}

TEST_F(RelaunchTests, AFailedOpeningPutsTheCopyBack) {
    const fs::path copy = makeBundle(folder, "Kestrow", "7");
    openingFails = true;
    LogCapture log;
    // The rename comes before the opening, so a failed opening has to undo it. The running copy
    // then carries on from the path it was started at.
    EXPECT_EQ(pass(copy), BundleRename::Outcome::carryOn);
    EXPECT_TRUE(fs::exists(folder / "Kestrow" / "manifest.json"));
    EXPECT_FALSE(fs::exists(folder / "Moorwick"));
    // The reason is masked in the captured log; only the fixed part of the message can be matched.
    EXPECT_TRUE(logged(log, "opening the renamed bundle failed: <private>"));
}

TEST_F(RelaunchTests, KeepsTheOldNameWhenTheNewOneIsTakenOrSessionsAreHeld) {
    const fs::path copy = makeBundle(folder, "Kestrow", "7");
    {
        LogCapture log;
        // True stands for held sessions: the new name is free here, so the server alone holds the
        // rename back.
        EXPECT_EQ(pass(copy, true), BundleRename::Outcome::carryOn);
        EXPECT_TRUE(logged(log, "sessions are held, so the bundle keeps its old name until a launch with none"));
    }
    // A dangling link at the new name stands there as much as a folder does.
    fs::create_symlink(folder / "elsewhere", folder / "Moorwick");
    EXPECT_EQ(pass(copy), BundleRename::Outcome::carryOn);
    EXPECT_TRUE(fs::exists(folder / "Kestrow"));
    EXPECT_TRUE(opened.empty());
    // Calls the rename directly, without the decision before it: the refusal to overwrite must
    // hold in the call itself, since an entry could appear after the decision was made.
    EXPECT_THROW(BundleRename::rename(copy), BundleRename::CallFailed) << "the rename never replaces an entry";
}

TEST_F(RelaunchTests, AClaimAtTheNewNameIsRemovedByTheRename) {
    const fs::path copy = makeBundle(folder, "Kestrow", "7");
    // The link's target is its own name, so it leads only to itself. That makes it a claim, which
    // gives way to the rename, unlike the dangling link of the test before.
    fs::create_symlink("Moorwick", folder / "Moorwick");
    ASSERT_TRUE(BundleRename::isClaim(folder / "Moorwick"));
    EXPECT_EQ(pass(copy), BundleRename::Outcome::relaunched);
    // symlink_status does not follow links, so this proves that a real folder has taken the link's
    // place.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "Moorwick")));
}

TEST_F(RelaunchTests, AStartThroughTheOldNameLinkOpensWhereItLeads) {
    makeBundle(folder, "Moorwick", "7");
    fs::create_symlink("Moorwick", folder / "Kestrow");
    LogCapture log;
    EXPECT_EQ(pass(asFolderPath(folder / "Kestrow")), BundleRename::Outcome::relaunched);
    // The opened path is the target and not the link, so the new process runs under the new name.
    // Nothing is renamed, yet the outcome is relaunched.
    EXPECT_EQ(opened, std::vector<fs::path>{asFolderPath(folder / "Moorwick")});
    EXPECT_TRUE(logged(log, "started through the link at the bundle's old name; opening it from where it leads"));
    EXPECT_TRUE(discarded.empty()) << "a link is no real copy";
}

TEST_F(RelaunchTests, TheOlderOfTwoCopiesGoesToTheTrash) {
    struct Case {
        const char* name;
        const char* running;
        const char* runningBuild;
        const char* otherBuild;
        bool otherGoes;
        // The name under which a copy must be found after the pass. Where both copies stay, it is
        // the running one.
        const char* stays;
    };
    // The last row goes through two steps: build 7 under the old name discards build 6 under the
    // new one, which frees that name, and the rename then takes it. In the row before it the
    // builds are equal, the other copy stays, and the old name has to be kept.
    const std::vector<Case> cases{
        {"new name running, same build", "Moorwick", "7", "7", true, "Moorwick"},
        {"new name running, newer other", "Moorwick", "7", "8", false, "Moorwick"},
        {"old name running, same build", "Kestrow", "7", "7", false, "Kestrow"},
        {"old name running, older other", "Kestrow", "7", "6", true, "Moorwick"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TempDir place{"bundle-rename"};
        const std::string other = std::string(item.running) == "Moorwick" ? "Kestrow" : "Moorwick";
        const fs::path running = makeBundle(place, item.running, item.runningBuild);
        makeBundle(place, other, item.otherBuild);
        // The list belongs to the fixture and would otherwise carry over from the row before.
        discarded.clear();
        LogCapture log;
        pass(running);
        EXPECT_EQ(discarded.size(), item.otherGoes ? 1u : 0u);
        if (item.otherGoes) {
            EXPECT_TRUE(logged(log, "the older second copy went to the Trash"));
        } else {
            EXPECT_TRUE(logged(log, "a second copy is beside this one; both stay (sessions held: false)"));
        }
        // The old-named copy that removed the other takes the new name at the same launch.
        EXPECT_TRUE(fs::exists(place / item.stays / "manifest.json"));
    }
}

TEST(BundleRenameTests, RemovesTheOldNameLinkOnlyWhenNoLaunchNamesIt) {
    // JSON allows a slash to be written with a backslash before it, so /a/b may stand in a
    // settings file as \/a\/b.
    auto escaped = [](const std::string& text) {
        std::string result;
        for (char character : text) result += character == '/' ? std::string("\\/") : std::string(1, character);
        return result;
    };
    auto upper = [](std::string text) {
        // The unsigned char matters: toupper is undefined for the negative values a plain char can
        // hold.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
        return text;
    };
    struct Case {
        const char* name;
        // The settings file's text for the link's path; none: no launches folder at all.
        std::function<std::optional<std::string>(const std::string& link)> settings;
        bool removed;
    };
    // The link may go only if no settings file names something inside it. A match is the link's
    // path with a slash after it, in any letter case and with plain or escaped slashes. The last
    // row names the link itself with a quote right after it, which does not count as a use.
    const std::vector<Case> cases{
        {"no launches folder", [](const std::string&) { return std::nullopt; }, true},
        {"settings naming nothing inside", [](const std::string&) { return "{\"statusLine\":\"/usr/bin/true\"}"; }, true},
        {"the path and a slash",
         [](const std::string& link) { return "{\"command\":\"" + link + "/libexec/kestrow-hook\"}"; }, false},
        {"in another letter case",
         [&](const std::string& link) { return "{\"command\":\"" + upper(link) + "/libexec/kestrow-hook\"}"; }, false},
        {"with escaped slashes",
         [&](const std::string& link) { return "{\"command\":\"" + escaped(link + "/libexec/kestrow-hook") + "\"}"; },
         false},
        {"the path without a slash after it", [](const std::string& link) { return "{\"folder\":\"" + link + "\"}"; },
         true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TempDir place{"former-link"};
        const fs::path copy = makeBundle(place, "Moorwick", "7");
        fs::create_symlink("Moorwick", place / "Kestrow");
        if (std::optional<std::string> text = item.settings((place / "Kestrow").string())) {
            place.write("launches/0a1b/settings.json", *text);
            // A launch folder without a settings file must not upset the search or keep the link.
            place.makeFolder("launches/without-settings");
        }
        EXPECT_EQ(BundleRename::removeFormerLink(copy, place / "launches"), item.removed);
        // Asks about the link itself; exists alone would follow it to the copy.
        EXPECT_EQ(fs::exists(fs::symlink_status(place / "Kestrow")), !item.removed);
    }
}

TEST(BundleRenameTests, LeavesALinkThatLeadsElsewhereOrARunningOldName) {
    TempDir place{"former-link"};
    const fs::path copy = makeBundle(place, "Moorwick", "7");
    makeBundle(place, "Other", "7");
    fs::create_symlink("Other", place / "Kestrow");
    // There is no launches folder here, which on its own would let the link go, so the refusal
    // comes from where the link leads.
    EXPECT_FALSE(BundleRename::removeFormerLink(copy, place / "launches"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(place / "Kestrow")));

    TempDir old{"former-link"};
    const fs::path oldCopy = makeBundle(old, "Kestrow", "7");
    // The entry at the old name is the running copy's real folder and not a link, so it must not
    // be touched.
    EXPECT_FALSE(BundleRename::removeFormerLink(oldCopy, old / "launches"));
}

// The exact spelling wins even when another one is listed before it. Without it, a spelling that
// differs only in letter case is taken. The whole name has to match, so Kestrow2 is not a former
// entry.
TEST(BundleRenameTests, PicksTheFormerEntryExactNameFirst) {
    EXPECT_EQ(BundleRename::formerEntry(std::vector<std::string>{"KESTROW", "Kestrow", "Moorwick"}),
              std::optional<std::string>("Kestrow"));
    EXPECT_EQ(BundleRename::formerEntry(std::vector<std::string>{"Moorwick", "kestrow", "KESTROW"}),
              std::optional<std::string>("kestrow"));
    EXPECT_EQ(BundleRename::formerEntry(std::vector<std::string>{"Moorwick", "Kestrow2"}), std::nullopt);
}

}  // namespace
}  // namespace kestrow::testing
