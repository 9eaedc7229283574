/*
 * Exercises the start-up decision on whether a copy may run from where it lies, and the instance
 * lock and socket that the decision leans on. The fixture drives the guard's coroutine to its end
 * on a manual clock, answers alerts from a queue, and puts recorders in place of opening, quitting
 * and registering. Other instances are forked processes holding a real file lock, so ending one
 * frees the lock as a real exit does. The guard tests then compare the answer, the alerts and the
 * number of terminations. The handover tests work on the lock and socket directly, in temporary
 * folders, without the guard.
 */
#include "Moorwick/LaunchLocationGuard.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "Moorwick/ApplicationsCopy.h"
#include "Moorwick/InstanceHandover.h"
#include "tests/Moorwick/BundleFixtures.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = LaunchLocation::Kind;
using Alert = LaunchLocationGuard::Alert;

TEST(LaunchLocationTests, ClassifiesWhereTheCopyLives) {
    struct Case {
        const char* path;
        bool readOnly;
        Kind kind;
    };
    // Two rows mark the edges of the rule. "/tmpfiles/" is settled although it begins with the
    // letters of "/tmp", so whole folder names count. "/tmp/.mount_Moorwick/" is read-only and
    // still translocated, so the temporary folder wins over the read-only flag.
    const std::vector<Case> cases{
        {"/opt/Moorwick/", false, Kind::settled},
        {"/home/ada/Downloads/Moorwick/", false, Kind::settled},
        {"/media/ada/Moorwick/", true, Kind::readOnlyVolume},
        {"/tmp/.fr-x1Y2/Moorwick/", false, Kind::translocated},
        {"/tmp/.mount_Moorwick/", true, Kind::translocated},
        {"/var/tmp/Moorwick/", false, Kind::translocated},
        {"/tmpfiles/Moorwick/", false, Kind::settled},
        // A copy installed into a clone's build folder under /tmp is in a temporary folder too.
        {"/tmp/clone/build/test/tests/installed-Ab12/Moorwick/", false, Kind::translocated},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path);
        EXPECT_EQ(LaunchLocation::of(item.path, item.readOnly).kind(), item.kind);
    }
    // The phrases have to read well in the middle of a sentence: the alert texts expected further
    // down contain them, as in "This copy, from a disk it can’t write to, quits".
    EXPECT_EQ(LaunchLocation(Kind::settled).place(), "where it is");
    EXPECT_EQ(LaunchLocation(Kind::translocated).place(), "a temporary folder");
    EXPECT_EQ(LaunchLocation(Kind::readOnlyVolume).place(), "a disk it can’t write to");
    // A file system mounted read-only here, when there is one, is read as such.
    std::ifstream mounts("/proc/mounts");
    // Temporary folders are left out of the search because they classify as translocated even when
    // read-only. Options match as "ro" alone or as the first entry, so "rw,errors=remount-ro" does
    // not count. With no such mount the loop checks nothing.
    for (std::string device, point, type, options; mounts >> device >> point >> type >> options;) {
        // Four fields are read from a mount line; the rest must be skipped, or the next round
        // would take the leftover numbers for a device.
        mounts.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        if ((options == "ro" || options.starts_with("ro,")) && !point.starts_with("/tmp") && !point.starts_with("/var/tmp")) {
            SCOPED_TRACE(point);
            EXPECT_EQ(LaunchLocation::of(point).kind(), Kind::readOnlyVolume);
            break;
        }
    }
    EXPECT_EQ(LaunchLocation::of("/").kind(), Kind::settled);
}

// A process of its own that holds the instance lock, as an instance does; with a socket, one
// that also listens for a second instance, as a running one does (an ending one does not).
class LockHolder {
public:
    // Returns once the child has reported that it holds the lock, and listens if a socket was
    // given, so a test can rely on both from the next statement on. Throws if that cannot be
    // reached.
    explicit LockHolder(const fs::path& lock, const std::optional<fs::path>& socket = std::nullopt) {
        fs::create_directories(lock.parent_path());
        ::chmod(lock.parent_path().c_str(), 0700);
        // The path and the address are made ready before the fork, since building strings may
        // allocate memory, which the child must not do.
        const std::string path = lock.string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socket) {
            // A path exactly as long as sun_path is refused too, because the terminating zero
            // needs the last byte: with 108 bytes, 107 characters fit.
            if (socket->native().size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
            std::memcpy(address.sun_path, socket->c_str(), socket->native().size() + 1);
        }
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            const int held = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // Without LOCK_NB this waits for an earlier holder to let go. The descriptor is never
            // closed, so the lock lasts as long as the child does.
            bool holding = held >= 0 && ::flock(held, LOCK_EX) == 0;
            if (holding && socket) {
                const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // Nothing here calls accept. The kernel completes a connection to a listening
                // socket by itself and queues it, so a second instance can connect all the same.
                holding = listening >= 0 && ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                          ::listen(listening, 8) == 0;
            }
            const char answer = holding ? 'y' : 'n';
            [[maybe_unused]] ssize_t written = ::write(ready[1], &answer, 1);
            // pause returns after a handled signal, hence the loop: the child keeps the lock until
            // end() kills it.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        // The parent has closed its own writing end, so a child that dies before answering, or a
        // fork that failed, gives end of file here instead of a wait without end. The answer then
        // stays 'n'.
        const ssize_t read = ::read(ready[0], &answer, 1);
        ::close(ready[0]);
        if (pid_ < 0 || read != 1 || answer != 'y') throw std::runtime_error("the lock could not be held");
    }
    ~LockHolder() { end(); }
    // A test may call this early to play an instance that ends; the destructor's later call then
    // does nothing. Waiting for the child means that it is gone, and its lock with it, by the time
    // this returns.
    void end() {
        // A pid of 0 or -1 must not reach kill, which would signal the test's own process group or
        // every process it may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// Gives the guard a context whose effects can be counted and compared: quitting adds to a number,
// opening and registering add to lists, and discarding moves an entry to a folder under the test's
// home. A test changes single fields of the context before it settles.
class LaunchLocationGuardTests : public ::testing::Test {
protected:
    void SetUp() override {
        ModalAlert::setPresenterForTesting(
            [this](const std::string& title, const std::string& body, const std::vector<std::string>& buttons) {
                shown.push_back({title, body, buttons});
                // With no answer queued, the alert counts as closed without a button. Otherwise an
                // answer is an index into the buttons: for "Copy to Applications" and "Quit", 0
                // copies and 1 quits.
                if (answers.empty()) return std::optional<int>();
                std::optional<int> answer = answers.front();
                answers.pop_front();
                return answer;
            });
        context.handover = &handover;
        context.clock = &clock;
        context.systemFolder = applications.path();
        context.homeFolder = home.path();
        // Stands in for the trash. The counter gives successive entries different names, item1 and
        // then item2, so one cannot land on another. A rename does not cross file systems, so the
        // entry and the trash must share one.
        context.discard = [this](const fs::path& entry) -> std::optional<fs::path> {
            const std::string text = FilePathText::trimmed(entry.native());
            const fs::path away = trash / ("item" + std::to_string(++trashed));
            fs::create_directories(trash);
            fs::rename(text, away);
            return away;
        };
        context.open = [this](const fs::path& copy) -> std::optional<std::string> {
            opened.push_back(copy);
            // What the copy opened finds: it must wait for this one's lock, not be sent away.
            InstanceHandover opening(context.handover->socketURL().parent_path(), testIdentifier);
            // Looks from the opened copy's side, in the middle of the opening. It is counted
            // instead of asserted, so that a test can compare the number with 0 once settling is
            // over.
            if (opening.holderListens()) ++openedWhileListening;
            // No value means the opening worked; a text is the failure that the guard is to show.
            return openFailure;
        };
        context.terminate = [this] { ++terminations; };
        context.registerCopy = [this](const Bundle& bundle) { registered.push_back(bundle.url()); };
    }
    // The presenter is shared by the whole process and its lambda holds a pointer to this fixture,
    // so it must go before the fixture does.
    void TearDown() override { ModalAlert::setPresenterForTesting(nullptr); }

    // Settles, letting the clock run through the wait for another instance.
    bool settle(const std::optional<Bundle>& bundle, LaunchLocation location) {
        QCoro::Task<bool> settling = LaunchLocationGuard::settle(bundle, location, context);
        while (!settling.isReady()) {
            // Time moves when the guard sleeps and by one pause at a time. Fake time therefore
            // adds up to what the guard waited for, which the tests comparing clock.now() with the
            // start depend on.
            if (clock.sleepers() > 0) {
                clock.advance(LaunchLocationGuard::instancePause);
            }
            QCoreApplication::processEvents();
        }
        const bool answer = QCoro::waitFor(settling);
        // The opening of a copy happens on the turn after the answer.
        QCoreApplication::processEvents();
        return answer;
    }

    // For a home still to be made on `disk` and for one whose folder is made but not its lock
    // file: this copy is told once, in `body`, what stops it there and what to do, and quits.
    void expectToldOfItsOwnFolderAndQuits(const SmallDisk& disk, const std::function<std::string(const fs::path&)>& body) {
        // The caller must create `made` before it closes the disk to writing; the other folder
        // lacks its parent as well.
        for (const fs::path& folder : {disk.root / "share" / "Kestrow", disk.root / "made"}) {
            SCOPED_TRACE(folder.string());
            // Both rounds share one fixture, so what the first recorded would otherwise count in
            // the second.
            shown.clear();
            terminations = 0;
            InstanceHandover folderHandover(folder, testIdentifier);
            context.handover = &folderHandover;
            EXPECT_FALSE(settle(std::nullopt, Kind::settled));
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, "Moorwick can’t write to its own folder.");
            EXPECT_EQ(shown[0].body, body(folder));
            EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"Quit"});
            EXPECT_EQ(terminations, 1);
        }
        // The handover of the last round is gone by now, so the context must not keep pointing at
        // it.
        context.handover = &handover;
    }

    // The order of these members matters. `trash` is built from `home` and `handover` from
    // `runtime`, so the folders come first; destruction runs backwards, so the handover ends
    // before its folder is removed.
    TempDir runtime{"instance"};
    TempDir downloads{"launch-guard"};
    TempDir applications{"launch-guard"};
    TempDir home{"launch-guard"};
    fs::path trash = home / ".trash";
    InstanceHandover handover{runtime / "run", testIdentifier};
    ManualAwaitableClock clock;
    // Holds plain pointers to the handover and the clock, which are declared above it and so
    // outlive it.
    LaunchLocationGuard::Context context;
    std::deque<std::optional<int>> answers;
    std::vector<Alert> shown;
    std::vector<fs::path> opened;
    std::vector<fs::path> registered;
    std::optional<std::string> openFailure;
    int terminations = 0;
    int trashed = 0;
    int openedWhileListening = 0;
};

const std::string headReadOnly = "Moorwick is running from a disk it can’t write to.";
const std::string headTemporary =
    "Moorwick is running from a temporary folder, which may be emptied when the computer restarts.";
// Set between a heading and an offer, hence the space at its start and the empty line at its end.
const std::string why = " Sessions keep running after Moorwick quits, and they need it to stay in one place. It also "
                        "can’t update itself from here.\n\n";

TEST_F(LaunchLocationGuardTests, ASettledCopyStartsWithoutAsking) {
    const fs::path copy = makeBundle(applications, "Moorwick", "10");
    EXPECT_TRUE(settle(Bundle(copy), Kind::settled));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(registered, std::vector<fs::path>{copy});
    // The answer true comes with the lock already held, so the caller needs no claim of its own.
    EXPECT_TRUE(handover.isClaimed());
    // A development build is settled where it was built, and has no copy to register.
    InstanceHandover again(runtime / "run2", testIdentifier);
    context.handover = &again;
    EXPECT_TRUE(settle(std::nullopt, Kind::settled));
    // Still the one entry of the first half: starting without a bundle succeeds but registers
    // nothing.
    EXPECT_EQ(registered.size(), 1u);
}

TEST_F(LaunchLocationGuardTests, AnotherInstanceStillThereAfterTheWaitGetsTheWindow) {
    // The read-only kind shows the order of the checks: a misplaced copy that meets another
    // instance is told of that instance and is not offered the move to Applications.
    for (Kind kind : {Kind::settled, Kind::readOnlyVolume}) {
        SCOPED_TRACE(LaunchLocation(kind).caseName());
        TempDir folder{"instance"};
        InstanceHandover second(folder.path(), testIdentifier);
        context.handover = &second;
        // Holding the lock without a socket looks like an instance on its way out, so the guard
        // waits the full time before it calls the other one open.
        LockHolder running(second.lockURL());
        shown.clear();
        terminations = 0;
        const auto start = clock.now();
        EXPECT_FALSE(settle(Bundle(makeBundle(downloads, "Moorwick", "10")), kind));
        EXPECT_GE(clock.now() - start, LaunchLocationGuard::instanceWait);
        ASSERT_EQ(shown.size(), 1u);
        const std::string body = kind == Kind::settled
                                     ? "This copy quits, and the one already open comes to the front."
                                     : "This copy, from a disk it can’t write to, quits, and the one already open "
                                       "comes to the front.";
        EXPECT_EQ(shown[0], (Alert{"Moorwick is already open.", body, {"OK"}}));
        EXPECT_EQ(terminations, 1);
    }
}

// Two copies started together: the one that lost the lock hears at once that the other is open,
// without waiting as for an instance that is ending.
TEST_F(LaunchLocationGuardTests, AnInstanceThatListensIsAlreadyOpenWithoutAWait) {
    InstanceHandover second(runtime / "run4", testIdentifier);
    context.handover = &second;
    LockHolder running(second.lockURL(), second.socketURL());
    const auto start = clock.now();
    EXPECT_FALSE(settle(std::nullopt, Kind::settled));
    // settle() moves the clock whenever the guard sleeps, so an unchanged time proves that it
    // never did.
    EXPECT_EQ(clock.now(), start) << "it waited as for an instance that is ending";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Moorwick is already open.");
    EXPECT_EQ(terminations, 1);
}

TEST_F(LaunchLocationGuardTests, AnInstanceThatEndsWithinTheWaitIsNoOtherInstance) {
    InstanceHandover second(runtime / "run3", testIdentifier);
    context.handover = &second;
    LockHolder ending(second.lockURL());
    // Started directly instead of through settle(), because the holder has to end between two of
    // the guard's pauses.
    QCoro::Task<bool> settling = LaunchLocationGuard::settle(std::nullopt, Kind::settled, context);
    // A sleeping guard has already found the lock taken, so the holder is not ended too early for
    // the wait to be tested.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(LaunchLocationGuard::instancePause * 3);
    ending.end();
    while (!settling.isReady()) {
        if (clock.sleepers() > 0) clock.advance(LaunchLocationGuard::instancePause);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(QCoro::waitFor(settling));
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(second.isClaimed());
}

TEST_F(LaunchLocationGuardTests, AMisplacedCopyOffersToPutItselfIntoApplications) {
    // `mine` and `there` are the builds of the running copy and of the one in Applications, with
    // no value for a missing build or copy. `failureBody` is the text of a second alert, expected
    // when the copying fails.
    struct Case {
        const char* name;
        Kind kind;
        std::optional<std::string> mine;
        std::optional<std::string> there;
        std::optional<int> answer;
        std::string body;
        std::vector<std::string> buttons;
        // What is in Applications afterwards, and what was opened.
        std::optional<std::string> installedBuild;
        bool opens;
        std::optional<std::string> failureBody;
    };
    const std::string folder = "Applications in your home folder";
    // The builds decide the offer. With 10 running and 9 installed the older copy is to be
    // replaced; with 11 installed that copy is opened and left alone. A running copy without a
    // build still gets the offer to copy, but the copying then fails and build 9 stays in place.
    const std::vector<Case> cases{
        {"nothing there, copied", Kind::readOnlyVolume, "10", std::nullopt, 0,
         headReadOnly + why + "Moorwick can copy itself to " + folder + " and open from there.",
         {"Copy to Applications", "Quit"}, "10", true, std::nullopt},
        {"an older copy there, replaced", Kind::translocated, "10", "9", 0,
         headTemporary + why + "Moorwick can copy itself to " + folder +
             ", where the older copy goes to the trash, and open from there.",
         {"Copy to Applications", "Quit"}, "10", true, std::nullopt},
        {"an older copy there, quit", Kind::translocated, "10", "9", 1,
         headTemporary + why + "Moorwick can copy itself to " + folder +
             ", where the older copy goes to the trash, and open from there.",
         {"Copy to Applications", "Quit"}, "9", false, std::nullopt},
        {"a newer copy there, opened", Kind::readOnlyVolume, "10", "11", 0,
         headReadOnly + why + "Applications in your home folder already has a copy of Moorwick at least as new as "
                              "this one.",
         {"Open It", "Quit"}, "11", true, std::nullopt},
        {"alert closed without a button", Kind::translocated, "10", std::nullopt, std::nullopt,
         headTemporary + why + "Moorwick can copy itself to " + folder + " and open from there.",
         {"Copy to Applications", "Quit"}, std::nullopt, false, std::nullopt},
        {"no build of my own", Kind::translocated, std::nullopt, "9", 0,
         headTemporary + why + "Moorwick can copy itself to " + folder +
             ", where the older copy goes to the trash, and open from there.",
         {"Copy to Applications", "Quit"}, "9", false,
         "This copy of Moorwick isn’t a complete app.\n\nMove Moorwick’s folder to /opt or to Applications in your "
         "home folder, then start it from there."},
    };
    // A system folder this user may not write into.
    context.systemFolder = downloads / "no-such-folder";
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Places, home and handover are new in each round, since a lock still held or a copy
        // already installed would change the next case.
        TempDir place{"launch-guard"};
        TempDir homeFolder{"launch-guard"};
        context.homeFolder = homeFolder.path();
        InstanceHandover own(place / "run", testIdentifier);
        context.handover = &own;
        const fs::path installed = homeFolder / "Applications" / "Moorwick";
        if (item.there) {
            makeBundle(homeFolder, "Applications/Moorwick", item.there);
        }
        shown.clear();
        opened.clear();
        terminations = 0;
        answers = {item.answer};

        // False even where the copying worked: the copy in Applications is the one to run, and
        // this one ends.
        EXPECT_FALSE(settle(Bundle(makeBundle(place, "Moorwick", item.mine)), item.kind));
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ(shown[0], (Alert{"Moorwick needs to be in Applications.", item.body, item.buttons}));
        // Read back from the disk, so it shows what is installed and not what was announced. No
        // build is expected where nothing was installed.
        EXPECT_EQ(ApplicationsCopy::build(installed), item.installedBuild ? ApplicationsCopy::buildNumber(*item.installedBuild)
                                                                          : std::nullopt);
        EXPECT_EQ(opened, item.opens ? std::vector<fs::path>{asFolderPath(installed)} : std::vector<fs::path>{});
        // Not reset between the cases, so one opening made while this copy still listened would
        // fail the later rounds too.
        EXPECT_EQ(openedWhileListening, 0);
        if (item.failureBody) {
            ASSERT_EQ(shown.size(), 2u);
            EXPECT_EQ(shown[1], (Alert{"Moorwick couldn’t copy itself to Applications.", *item.failureBody, {"Quit"}}));
        } else {
            EXPECT_EQ(shown.size(), 1u);
        }
        EXPECT_EQ(terminations, 1);
    }
}

TEST_F(LaunchLocationGuardTests, AFailedOpeningIsShownAndStillEndsThisCopy) {
    context.systemFolder = downloads / "no-such-folder";
    // The copying itself succeeds; this text makes the opening after it fail, which brings up the
    // second alert.
    openFailure = "the program could not be started";
    answers = {0};
    EXPECT_FALSE(settle(Bundle(makeBundle(downloads, "Moorwick", "10")), Kind::readOnlyVolume));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], (Alert{"Moorwick couldn’t open the copy in Applications.",
                               "the program could not be started\n\nStart bin/moorwick in the copy’s folder yourself.",
                               {"Quit"}}));
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(fs::exists(home / "Applications" / "Moorwick" / "manifest.json")) << "the copy stays";
}

TEST(InstanceHandoverTests, ASecondInstanceAsksTheFirstForItsWindow) {
    TempDir folder{"instance"};
    const fs::path run = folder / "run";
    // Held by pointer so that the test can end the first instance midway and see its lock come
    // free.
    auto first = std::make_unique<InstanceHandover>(run, testIdentifier);
    ASSERT_TRUE(first->claim());
    int raised = 0;
    QObject::connect(first.get(), &InstanceHandover::raiseRequested, [&raised] { ++raised; });

    InstanceHandover second(run, testIdentifier);
    EXPECT_FALSE(second.claim());
    // The second asks from a thread of its own while the first answers on the event loop.
    std::atomic<int> answered{-1};
    std::thread asking([&] { answered = second.askToRaise() ? 1 : 0; });
    // Runs the event loop while it waits, for at most ten seconds. Joining straight away would
    // block the loop that the first instance answers on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load() >= 0; }, 10000));
    asking.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(raised, 1);

    // The socket's folder is this account's alone.
    struct stat status {};
    // lstat does not follow links, so the mode is that of the folder itself; the mask then drops
    // the file type bits.
    ASSERT_EQ(::lstat(run.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Once the first has ended, the lock is free.
    first.reset();
    // The same object that failed before can claim now, so a waiting copy may simply ask again.
    EXPECT_TRUE(second.claim());
    EXPECT_TRUE(second.isClaimed());
}

TEST(InstanceHandoverTests, AFolderThatIsNotOursLooksForNoOtherInstance) {
    TempDir folder{"instance"};
    fs::create_directory(folder / "elsewhere");
    fs::create_symlink(folder / "elsewhere", folder / "run");
    InstanceHandover planted(folder / "run", testIdentifier);
    // claim() tells whether another instance stands in the way, not whether the lock is held. A
    // refused folder also gives true, so a caller must look at refusal() before it goes on.
    EXPECT_TRUE(planted.claim());
    EXPECT_FALSE(fs::exists(folder / "elsewhere" / (std::string(testIdentifier) + ".lock")));
    EXPECT_FALSE(planted.askToRaise());
    EXPECT_EQ(planted.refusal(), "“" + (folder / "run").string() + "” is a link");
}

// Whatever is put in the lock file's place after a crash, no instance runs unguarded: each start
// refuses it in words, so two can never open one database.
TEST(InstanceHandoverTests, ALockFileThatIsNotOursIsRefusedByEveryStart) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock)> plant;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"folder", [](const fs::path& lock) { fs::create_directory(lock); }, "is a folder, not Moorwick’s lock file"},
        {"link", [](const fs::path& lock) {
             std::ofstream(lock.parent_path() / "elsewhere");
             fs::create_symlink(lock.parent_path() / "elsewhere", lock);
         }, "is a link, not Moorwick’s lock file"},
        {"dangling link", [](const fs::path& lock) { fs::create_symlink(lock.parent_path() / "nowhere", lock); },
         "is a link, not Moorwick’s lock file"},
        {"fifo", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "is not a plain file, so it cannot be Moorwick’s lock file"},
        {"another account's file", [](const fs::path& lock) {
             std::ofstream(lock) << "";
             // Giving a file away needs root. A failed ASSERT inside a lambda leaves the lambda
             // and not the test, so the checks below would still run.
             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0) << "tests run as root";
         }, "belongs to another account"},
    };
    for (const Case& planted : cases) {
        SCOPED_TRACE(planted.name);
        TempDir folder{"instance"};
        const fs::path run = folder / "run";
        fs::create_directory(run);
        ::chmod(run.c_str(), 0700);
        InstanceHandover probe(run, testIdentifier);
        planted.plant(probe.lockURL());
        // The second start shows that the first neither removed the planted entry nor took it
        // over: both refuse it in the same words.
        for (int start = 0; start < 2; ++start) {
            InstanceHandover handover(run, testIdentifier);
            EXPECT_TRUE(handover.claim());
            EXPECT_EQ(handover.refusal(), "“" + handover.lockURL().string() + "” " + planted.reason);
            EXPECT_TRUE(handover.refusedLock());
            EXPECT_FALSE(fs::exists(handover.socketURL())) << "nothing listens without the lock";
        }
    }
}

// A refused folder is no place to start in: the person is told why, and this copy quits without
// having made anything there.
TEST_F(LaunchLocationGuardTests, ARefusedFolderIsToldAndThisCopyQuits) {
    fs::create_directory(runtime / "elsewhere");
    fs::create_symlink(runtime / "elsewhere", runtime / "planted");
    InstanceHandover planted(runtime / "planted", testIdentifier);
    context.handover = &planted;
    EXPECT_FALSE(settle(std::nullopt, Kind::settled));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Moorwick can’t use its own folder.");
    EXPECT_TRUE(shown[0].body.starts_with("“" + (runtime / "planted").string() + "” is a link.\n\n")) << shown[0].body;
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"Quit"});
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(registered.empty());
    // Empty means that nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(runtime / "elsewhere"));
}

// A lock file that is not ours is no guard against a second copy: the person is told which file
// and what to do, and this copy quits without having looked further.
TEST_F(LaunchLocationGuardTests, ARefusedLockFileIsToldAndThisCopyQuits) {
    const fs::path folder = runtime / "support";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    InstanceHandover planted(folder, testIdentifier);
    fs::create_directory(planted.lockURL());
    context.handover = &planted;
    EXPECT_FALSE(settle(std::nullopt, Kind::settled));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Moorwick can’t use its own folder.");
    // The alert is the handover's refusal, a full stop and an empty line, then what to do about
    // it.
    EXPECT_EQ(shown[0].body, "“" + planted.lockURL().string() + "” is a folder, not Moorwick’s lock file.\n\nMoorwick holds that file "
                             "while it runs, so that no second copy opens the same session database. Move it away, then "
                             "open Moorwick again.");
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"Quit"});
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(registered.empty());
    EXPECT_FALSE(fs::exists(planted.socketURL()));
}

// A home on a read-only file system: whether the folder is still to be made or only its lock
// file, the person is told what is read-only and what can be done, not to move anything away.
TEST_F(LaunchLocationGuardTests, AReadOnlyHomeIsToldAsSuchAndThisCopyQuits) {
    SmallDisk disk("1m");
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    fs::create_directory(disk.root / "made");
    ::chmod((disk.root / "made").c_str(), 0700);
    ASSERT_TRUE(disk.makeReadOnly());
    // The text names the folder asked for, even when its parent is missing as well, so it is built
    // anew for each of the two folders.
    expectToldOfItsOwnFolderAndQuits(disk, [](const fs::path& folder) {
        return "“" + folder.string() + "” is on a read-only file system.\n\nMoorwick keeps its session database and its "
               "tmux sessions there, so it can’t start without writing to it. Make that disk writable, or set "
               "XDG_DATA_HOME to a folder on a disk you can write to, then open Moorwick again.";
    });
}

// A new home on a disk with room but no inode left: neither the folder nor its lock file can be
// made, which is a full disk, not a folder of another account to move away.
TEST_F(LaunchLocationGuardTests, ADiskWithNoRoomForTheFolderIsToldAsFullAndThisCopyQuits) {
    // 32 inodes run out long before 8 MB do, which gives a disk that has free space and still
    // cannot take a new file.
    SmallDisk disk("8m", 32);
    if (disk.refusal) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << *disk.refusal;
    // Made while an inode is still to be had; after the filling not even an empty folder could be
    // created.
    fs::create_directory(disk.root / "made");
    ::chmod((disk.root / "made").c_str(), 0700);
    disk.fillInodes();
    expectToldOfItsOwnFolderAndQuits(disk, [](const fs::path& folder) {
        return "“" + folder.string() + "” is on a disk with no room left.\n\nMoorwick keeps its session database and "
               "its tmux sessions there, so it can’t start without writing to it. Make room on that disk, then open "
               "Moorwick again.";
    });
}

}  // namespace
}  // namespace kestrow::testing
