/*
 * Runs short shell scripts on pseudo-terminals and checks what comes back through three callbacks:
 * chunks of output, the end of the output, and the ending of the child. An Observer gathers these
 * in a record under a lock, and the tests block on it until the state they need has been reached.
 * The end of output and the ending of the child are separate reports, so a test that needs both
 * waits for both. Tests call settle() before they look at the descriptor or rely on work the
 * terminal has queued.
 */
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowBase/ContinuousClock.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadCount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::eventually;
using testing::TempDir;
using testing::threadCount;

// The scripts call seq, stty, head and others by bare name, which this PATH lets them find.
const std::vector<std::string> plainEnvironment{"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8"};

// What the callbacks of one terminal reported, collected under a lock. The callbacks hold the
// record itself, not the observer: the terminal's loop may still report the end of its output
// after a test has returned and its observer has gone.
class Observer {
public:
    // The returned bool is the back-pressure: true pauses reading until resumeReading(), and
    // without pauseWhen the handler returns false. pauseWhen runs with the record's lock held, so
    // it must not call an Observer method, which would lock the same mutex again.
    PseudoTerminal::OutputHandler output(std::function<bool(const Bytes&)> pauseWhen = nullptr) {
        return [record = record_, pauseWhen](Bytes bytes) {
            std::lock_guard lock(record->mutex);
            bool pause = pauseWhen && pauseWhen(bytes);
            record->output.append(bytes.begin(), bytes.end());
            record->changed.notify_all();
            return pause;
        };
    }
    PseudoTerminal::EndHandler end() {
        return [record = record_] {
            std::lock_guard lock(record->mutex);
            // Counted rather than flagged, so that an end reported twice shows up as 2.
            ++record->ends;
            record->changed.notify_all();
        };
    }
    PseudoTerminal::EndingHandler ending() {
        return [record = record_](PseudoTerminal::Ending ending) {
            std::lock_guard lock(record->mutex);
            record->endings.push_back(ending);
            record->changed.notify_all();
        };
    }
    void start(PseudoTerminal& terminal) { terminal.start(output(), end(), ending()); }

    // The condition runs with the lock held, so it has to read the record directly; calling
    // outputText() or ends() from it would lock the mutex twice. The result is the condition's
    // last value, so false means that it still did not hold at the timeout.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(record_->mutex);
        return record_->changed.wait_for(lock, timeout, condition);
    }
    bool waitForEnding() {
        return waitFor([this] { return !record_->endings.empty(); });
    }
    bool waitForEndOfOutput() {
        return waitFor([this] { return record_->ends > 0; });
    }
    bool waitForOutput(const std::string& text) {
        // Searches all output so far, so text split over two chunks is found, and text that came
        // before the call matches at once.
        return waitFor([&] { return record_->output.find(text) != std::string::npos; });
    }

    std::string outputText() const {
        std::lock_guard lock(record_->mutex);
        return record_->output;
    }
    int ends() const {
        std::lock_guard lock(record_->mutex);
        return record_->ends;
    }
    std::vector<PseudoTerminal::Ending> endings() const {
        std::lock_guard lock(record_->mutex);
        return record_->endings;
    }

private:
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::string output;
        int ends = 0;
        std::vector<PseudoTerminal::Ending> endings;
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// With pipes the child's standard output and error bypass the terminal, so lines end in \n instead
// of \r\n, while input still goes through the terminal. Raw turns off echo, line editing and
// signal keys.
std::shared_ptr<PseudoTerminal> shellTerminal(const std::string& script, bool pipes = false, bool raw = false,
                                      const std::string& directory = "/",
                                      std::shared_ptr<const ContinuousClock> clock = nullptr, int columns = 80,
                                      int rows = 24) {
    return PseudoTerminal::spawn("/bin/sh", {"sh", "-c", script}, plainEnvironment, directory, columns, rows, pipes, raw,
                                 std::move(clock));
}

// The number of the pseudo-terminal whose master the descriptor is; none for any other descriptor.
std::optional<unsigned> terminalIndex(int fd) {
    // The index is the N of /dev/pts/N. The request fails for a closed number or another kind of
    // file, and that failure is what gives none.
    unsigned index = 0;
    if (::ioctl(fd, TIOCGPTN, &index) != 0) {
        return std::nullopt;
    }
    return index;
}

// The master taken right after the spawn, before anything could have closed it.
std::optional<unsigned> masterOf(const PseudoTerminal& terminal) {
    std::optional<unsigned> index = terminalIndex(terminal.fd());
    EXPECT_TRUE(index.has_value());
    return index;
}

// Whether the terminal still holds that master. A closed descriptor's number goes to whichever
// thread opens a file next (the sanitizers' runtime opens pipes of its own), so what counts is
// whether the number still names the same pseudo-terminal, not whether it is in use.
bool holdsMaster(const PseudoTerminal& terminal, std::optional<unsigned> master) {
    // Two empty optionals compare equal, so master is tested first; otherwise a missing index and
    // a closed descriptor would count as still held.
    return master && terminalIndex(terminal.fd()) == master;
}

TEST(PseudoTerminal, EndingsOfTheChild) {
    TempDir folder{"kestrow-pty"};
    std::filesystem::path notExecutable = folder.write("plain", "echo never\n");
    struct Case {
        std::string executable;
        std::string script;
        std::string directory;
        PseudoTerminal::Ending expected;
    };
    // A directory that cannot be entered ends the child with 125 and a program that cannot be run
    // with 127. Both come as ordinary exits through the ending callback, so spawn still returns a
    // terminal for them. In the kill cases the shell signals itself, so the ending carries the
    // signal and not a status such as 137.
    const std::vector<Case> cases{
        {"/bin/sh", "exit 3", "/", PseudoTerminal::Ending::exited(3)},
        {"/bin/sh", "exit 0", "/", PseudoTerminal::Ending::exited(0)},
        {"/bin/sh", "kill -KILL $$", "/", PseudoTerminal::Ending::signalled(SIGKILL)},
        {"/bin/sh", "kill -TERM $$", "/", PseudoTerminal::Ending::signalled(SIGTERM)},
        {"/bin/sh", "exit 0", (folder / "missing").string(), PseudoTerminal::Ending::exited(125)},
        {notExecutable.string(), "", "/", PseudoTerminal::Ending::exited(127)},
        {"/no/such/program", "", "/", PseudoTerminal::Ending::exited(127)},
    };
    for (const Case& testCase : cases) {
        auto terminal = PseudoTerminal::spawn(testCase.executable, {"sh", "-c", testCase.script}, plainEnvironment,
                                              testCase.directory, 80, 24, false, false);
        std::optional<unsigned> master = masterOf(*terminal);
        Observer observer;
        observer.start(*terminal);
        ASSERT_TRUE(observer.waitForEnding()) << testCase.script;
        ASSERT_TRUE(observer.waitForEndOfOutput()) << testCase.script;
        EXPECT_THAT(observer.endings(), ElementsAre(testCase.expected)) << testCase.script << " in " << testCase.directory;
        // Ended output and reported exit: the terminal closed itself.
        terminal->settle();
        EXPECT_FALSE(holdsMaster(*terminal, master));
    }
}

TEST(PseudoTerminal, OutputArrivesWholeAndInOrderWithBackPressure) {
    // 2 MB of numbered lines; the consumer pauses after every chunk until the test resumes it.
    auto terminal = shellTerminal("seq 1 300000; echo done");
    Observer observer;
    std::atomic<int> pauses{0};
    // The comma expression counts the chunk and then returns true, so each chunk pauses the
    // terminal.
    terminal->start(observer.output([&](const Bytes&) { return ++pauses, true; }), observer.end(), observer.ending());

    int resumed = 0;
    while (observer.ends() == 0) {
        int seen = pauses.load();
        if (seen > resumed) {
            // Remembers which pause has been answered, so each gets one resume. With one pause
            // counted and none answered the loop resumes; after that it only sleeps until the
            // count reaches 2.
            resumed = seen;
            // Paused: nothing more arrives until the resume.
            std::this_thread::sleep_for(std::chrono::milliseconds(resumed < 3 ? 50 : 0));
            // Only the first two pauses are watched, for 50 ms each. The later ones are resumed
            // without that wait, to keep the transfer short.
            if (resumed < 3) {
                EXPECT_EQ(pauses.load(), seen);
            }
            terminal->resumeReading();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(observer.waitForEnding());
    std::string expected;
    for (int line = 1; line <= 300000; ++line) {
        // The script writes a bare \n; the terminal's output processing turns it into \r\n.
        expected += std::to_string(line) + "\r\n";
    }
    expected += "done\r\n";
    EXPECT_EQ(observer.outputText(), expected);
    EXPECT_GT(pauses.load(), 3);
}

TEST(PseudoTerminal, OutputThroughPipesEndsWhenBothPipesHaveEnded) {
    // Standard output closes first, standard error later; the terminal itself stays open.
    auto terminal = shellTerminal("echo out; exec 1>&-; read go; echo err >&2; exec 2>&-; read never", true);
    Observer observer;
    observer.start(*terminal);
    ASSERT_TRUE(observer.waitForOutput("out\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One closed pipe is not the end of the output while the other is still open.
    EXPECT_EQ(observer.ends(), 0);

    terminal->write(bytesOf("go\n"));
    ASSERT_TRUE(observer.waitForEndOfOutput());
    EXPECT_THAT(observer.outputText(), HasSubstr("err\n"));
    // The child is still waiting in its last read, so the output has ended without an ending to
    // report.
    EXPECT_TRUE(observer.endings().empty());

    terminal->signal(SIGKILL);
    ASSERT_TRUE(observer.waitForEnding());
    EXPECT_THAT(observer.endings(), ElementsAre(PseudoTerminal::Ending::signalled(SIGKILL)));
    // The child's death closes the terminal too, and that must not count as a second end of
    // output.
    EXPECT_EQ(observer.ends(), 1);
}

TEST(PseudoTerminal, InputBeforeTheStartAndLargerThanTheMasterTakesArrivesInOrder) {
    // Raw, so that no line discipline limit or echo gets in the way.
    auto terminal = shellTerminal("head -c 300000 | cksum", false, true);
    std::string input;
    for (int index = 0; index < 300000; ++index) {
        input += static_cast<char>('a' + index % 26);
    }
    // These 1,000 bytes are written before the start and the other 299,000 after it. A checksum
    // depends on order, so the early part has to come out first.
    terminal->write(bytesOf(input.substr(0, 1000)));
    Observer observer;
    observer.start(*terminal);
    terminal->write(bytesOf(input.substr(1000)));

    ASSERT_TRUE(observer.waitForEnding());
    TempDir folder{"kestrow-pty"};
    std::filesystem::path file = folder.write("input", input);
    // The expected sum comes from the same tool, run over the same bytes in a file.
    FILE* expected = ::popen(("cksum < " + file.string()).c_str(), "r");
    char line[128] = {};
    ASSERT_NE(::fgets(line, sizeof line, expected), nullptr);
    ::pclose(expected);
    std::string sum(line);
    // cksum prints the sum and then the byte count, so a line such as "123 300000" is cut at its
    // first space to "123".
    EXPECT_THAT(observer.outputText(), HasSubstr(sum.substr(0, sum.find(' '))));
    EXPECT_THAT(observer.endings(), ElementsAre(PseudoTerminal::Ending::exited(0)));
}

TEST(PseudoTerminal, SizesAreClampedAndResizesReachTheChild) {
    // The last two arguments are columns and rows, and both are clamped to 0 to 65535, the range
    // of the kernel's 16-bit size fields. stty prints rows first, so -5 columns and 70000 rows
    // read "65535 0".
    auto terminal = shellTerminal("stty size; read x; stty size; read x; stty size", false, false, "/", nullptr, -5, 70000);
    Observer observer;
    observer.start(*terminal);
    ASSERT_TRUE(observer.waitForOutput("65535 0"));
    // The resize goes before the newline: the newline releases the script's read, and the stty
    // that follows must already see the new size.
    terminal->resize(100, 40);
    terminal->write(bytesOf("\n"));
    ASSERT_TRUE(observer.waitForOutput("40 100"));
    // 90000 columns become 65535 and -1 rows become 0, which stty prints as "0 65535".
    terminal->resize(90000, -1);
    terminal->write(bytesOf("\n"));
    ASSERT_TRUE(observer.waitForOutput("0 65535"));
    ASSERT_TRUE(observer.waitForEnding());
}

TEST(PseudoTerminal, TheChildInheritsOnlyTheTerminal) {
    int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    // Below 3 it would take the place of a standard descriptor, which the child has in any case,
    // and a leak would not show.
    ASSERT_GE(leaked, 3);
    auto terminal = shellTerminal("ls /proc/self/fd | tr '\\n' ' '", true);
    Observer observer;
    observer.start(*terminal);
    ASSERT_TRUE(observer.waitForEnding());
    ASSERT_TRUE(observer.waitForEndOfOutput());
    ::close(leaked);
    // ls's own descriptor for the listing is 3; nothing else beyond the standard three.
    EXPECT_EQ(observer.outputText(), "0 1 2 3 ");
}

TEST(PseudoTerminal, RawModeAndSignalDispositionsOfTheChild) {
    ::signal(SIGUSR1, SIG_IGN);
    // Ignored signals stay ignored across exec, while caught ones are reset, so SIGUSR1 is ignored
    // just around the spawn. If the child kept that, SigIgn would show it, as 200 where SIGUSR1 is
    // number 10. The first line puts each stty setting on a line of its own, so that grep -x
    // matches whole words.
    auto terminal = shellTerminal("stty -a | tr ' ' '\\n' | grep -x -e -icanon -e -echo -e -isig | tr '\\n' ' '; "
                          "grep SigIgn /proc/self/status",
                          true, true);
    ::signal(SIGUSR1, SIG_DFL);
    Observer observer;
    observer.start(*terminal);
    ASSERT_TRUE(observer.waitForEnding());
    ASSERT_TRUE(observer.waitForEndOfOutput());
    // The order is the one stty prints, not that of the grep patterns.
    EXPECT_THAT(observer.outputText(), HasSubstr("-isig -icanon -echo "));
    EXPECT_THAT(observer.outputText(), HasSubstr("SigIgn:\t0000000000000000"));
}

TEST(PseudoTerminal, CloseHangsUpAndReapsTheChildWithoutReportingItsEnd) {
    TempDir folder{"kestrow-pty"};
    std::filesystem::path record = folder / "hup";
    // The trap records the hang-up and the loop goes on, so the child outlives the close and has
    // to be killed later in the test.
    auto terminal = shellTerminal("trap 'echo hup >> " + record.string() + "' HUP; echo ready; while :; do sleep 0.05; done");
    std::optional<unsigned> master = masterOf(*terminal);
    Observer observer;
    observer.start(*terminal);
    ASSERT_TRUE(observer.waitForOutput("ready"));

    terminal->write(bytesOf("typed before the close\n"));
    terminal->close();
    // A write, a resize and a second close are all accepted after the close and have no effect.
    terminal->write(bytesOf("dropped\n"));
    terminal->resize(10, 10);
    terminal->close();
    terminal->settle();

    EXPECT_FALSE(holdsMaster(*terminal, master));
    // The file exists only if the hang-up reached the child.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(record); }));
    // The child ignored the hang-up; once it goes it is reaped, and nobody is told.
    ::kill(terminal->pid(), SIGKILL);
    // A process that has ended but not been reaped still accepts signal 0, so ESRCH shows that the
    // child was reaped as well.
    EXPECT_TRUE(eventually([&] { return ::kill(terminal->pid(), 0) == -1 && errno == ESRCH; }));
    // Lets queued work finish first, so that an ending reported late would be seen by the next
    // check.
    terminal->settle();
    EXPECT_TRUE(observer.endings().empty());
}

TEST(PseudoTerminal, DropKillsAndStillReportsTheEnding) {
    // With HUP and TERM ignored, neither a hang-up nor a polite stop can end this child, so the
    // SIGKILL reported below must come from drop().
    auto terminal = shellTerminal("trap '' HUP TERM; echo ready; while :; do sleep 0.05; done");
    std::optional<unsigned> master = masterOf(*terminal);
    Observer observer;
    observer.start(*terminal);
    ASSERT_TRUE(observer.waitForOutput("ready"));

    terminal->drop();
    // Unlike close(), drop() still tells the observer how the child ended.
    ASSERT_TRUE(observer.waitForEnding());
    EXPECT_THAT(observer.endings(), ElementsAre(PseudoTerminal::Ending::signalled(SIGKILL)));
    terminal->signal(SIGTERM);  // after the reap: nothing is sent
    terminal->settle();
    EXPECT_FALSE(holdsMaster(*terminal, master));
}

TEST(PseudoTerminal, ATerminalNeverStartedClosesAtOnce) {
    auto terminal = shellTerminal("sleep 30");
    std::optional<unsigned> master = masterOf(*terminal);
    terminal->close();
    terminal->settle();
    EXPECT_FALSE(holdsMaster(*terminal, master));
    int status = 0;
    // Nothing was started that would reap this child, so the test does it. Getting the pid back
    // shows that it had not been reaped before.
    EXPECT_EQ(::waitpid(terminal->pid(), &status, 0), terminal->pid());
    // Closing the master hangs up the child's terminal, and the script has no trap, so SIGHUP ends
    // it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
}

TEST(PseudoTerminal, AChildThatClosesItsTerminalIsPolledForThirtySecondsThenLeftToTheExitWatch) {
    testing::LogCapture log;
    // Time moves only when the test advances this clock, so the thirty seconds pass without
    // waiting.
    auto clock = std::make_shared<ManualContinuousClock>();
    // Redirecting all three descriptors lets go of the terminal, so the output ends while sleep
    // goes on in the same process.
    auto terminal = shellTerminal("exec </dev/null >/dev/null 2>&1; exec sleep 60", false, false, "/", clock);
    Observer observer;
    observer.start(*terminal);
    ASSERT_TRUE(observer.waitForEndOfOutput());
    // The polling starts right after the end of output, in the same turn of the terminal's queue.
    terminal->settle();

    // The first step stays inside the thirty seconds; the second brings the total to 31 and ends
    // the polling.
    clock->advance(std::chrono::seconds(29));
    clock->advance(std::chrono::seconds(2));
    std::string line = std::to_string(terminal->pid()) +
                       " closed its terminal and is still running; its exit is the process source's to report now";
    EXPECT_TRUE(eventually([&] { return !log.messages().empty(); }));
    // Five more seconds must not log the line again, since the list below allows it only once.
    clock->advance(std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THAT(log.messages(), ElementsAre(line));
    EXPECT_TRUE(observer.endings().empty());

    ::kill(terminal->pid(), SIGTERM);
    // The polling is over by now, yet the exit still reaches the observer.
    ASSERT_TRUE(observer.waitForEnding());
    EXPECT_THAT(observer.endings(), ElementsAre(PseudoTerminal::Ending::signalled(SIGTERM)));
}

TEST(PseudoTerminal, AHandleLetGoOfStillReapsItsChild) {
    Observer observer;
    pid_t pid = 0;
    {
        // The only handle the test holds goes at the end of this block, perhaps while the child
        // still runs, so collecting its exit cannot depend on that handle.
        auto terminal = shellTerminal("read x; exit 4");
        pid = terminal->pid();
        observer.start(*terminal);
        terminal->write(bytesOf("\n"));
    }
    ASSERT_TRUE(observer.waitForEnding());
    EXPECT_THAT(observer.endings(), ElementsAre(PseudoTerminal::Ending::exited(4)));
    EXPECT_EQ(::kill(pid, 0), -1);
}

// Terminals share one thread, however many run: an idle one holds no thread of its own. Once
// every one has ended and been let go, that thread ends too.
TEST(PseudoTerminal, TerminalsShareOneThreadThatEndsWithTheLast) {
    constexpr int count = 24;
    // Taken before the first spawn, so the terminals' own thread is not part of the baseline.
    const std::size_t before = threadCount();
    std::vector<std::unique_ptr<Observer>> observers;
    std::vector<std::shared_ptr<PseudoTerminal>> terminals;
    for (int index = 0; index < count; ++index) {
        terminals.push_back(shellTerminal("echo up; exec sleep 600"));
        observers.push_back(std::make_unique<Observer>());
        observers.back()->start(*terminals.back());
    }
    // Once each child has printed, all 24 are known to be running together when the threads are
    // counted.
    for (auto& observer : observers) ASSERT_TRUE(observer->waitForOutput("up"));
    EXPECT_LE(threadCount(), before + 1);

    // Letting go of a handle does not end its child, so each sleep is hung up first; otherwise it
    // could keep the shared thread for up to 600 seconds.
    for (auto& terminal : terminals) terminal->close();
    terminals.clear();
    // Polled, because the shared thread ends some time after the last terminal has been let go.
    EXPECT_TRUE(eventually([&] { return threadCount() <= before; })) << threadCount() - before << " threads left";
}

}  // namespace
}  // namespace kestrow
