#include "KestrowCore/Remote/RemoteProjectFileSystem.h"

#include "KestrowCore/Remote/ConnectScript.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowBase/Task.h"
#include "KestrowModel/RemoteError.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/IdleMirror.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MachineFileSystem.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/NetworkFault.h"
#include "tests/support/ProjectFileErrors.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <stop_token>
#include <limits>
#include <filesystem>
#include <thread>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestMachine;
using Report = RemoteConnectReport;

using testing::box;

Report gnuReport(std::string home) {
    Report report;
    report.system.kind = Report::System::Kind::linux;
    report.userland = Report::Userland::gnu;
    report.home = std::move(home);
    RemoteFileTools tools;
    tools.resolver = RemoteFileTools::Resolver::realpath;
    tools.resolvesMissing = true;
    tools.headTakesNUL = true;
    report.fileTools = tools;
    return report;
}

using testing::errorTextOf;

struct Admitting {
    std::shared_ptr<std::atomic<int>> state = std::make_shared<std::atomic<int>>(-1);
    void set(std::optional<MachineState::Kind> kind) { *state = kind ? static_cast<int>(*kind) : -1; }
    RemoteProjectFileSystem::Admission admission() const {
        return [state = state]() -> std::optional<MachineState> {
            if (*state < 0) return std::nullopt;
            return MachineState{static_cast<MachineState::Kind>(state->load())};
        };
    }
};

TEST(RemoteProjectFileSystemTests, OperationsWaitForAConnectAndAnAdmittedMachine) {
    Admitting admitting;
    RemoteProjectFileSystem files(box, nullptr, {}, admitting.admission(), std::make_shared<SystemContinuousClock>());
    EXPECT_EQ(files.machine(), box);
    EXPECT_EQ(files.home(), "");
    EXPECT_TRUE(files.isCaseSensitive());
    EXPECT_TRUE(files.protectedRoots().empty());
    EXPECT_EQ(files.readOnlyCause(), std::nullopt);
    EXPECT_FALSE(files.hasConnected());
    admitting.set(MachineState::Kind::connected);
    EXPECT_EQ(errorTextOf([&] { files.stat("/x"); }), "the computer it is on is not connected");

    auto shell = std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"});
    Report report = gnuReport("/home/u/");
    files.connected(shell, report, {"/r/", "/"});
    EXPECT_TRUE(files.hasConnected());
    EXPECT_EQ(files.home(), "/home/u");
    EXPECT_EQ(files.protectedRoots(), (std::vector<std::string>{"/r", "/"}));
    EXPECT_EQ(files.readOnlyCause(), ReadOnlyCause::noDigestTool);

    const std::vector<std::pair<std::optional<MachineState::Kind>, std::string>> states{
        {std::nullopt, "the computer it is on is not connected"},
        {MachineState::Kind::off, "the computer it is on is not connected"},
        {MachineState::Kind::needsYou, "the computer it is on is not connected"},
        {MachineState::Kind::unreachable, "the computer it is on did not answer"},
    };
    for (const auto& [state, words] : states) {
        admitting.set(state);
        EXPECT_EQ(errorTextOf([&] { files.stat("/"); }), words);
        EXPECT_EQ(errorTextOf([&] { files.list("/", false); }), words);
    }
    admitting.set(MachineState::Kind::connecting);
    EXPECT_EQ(files.stat("/")->kind, FileStat::Kind::folder);
    EXPECT_EQ(errorTextOf([&] { files.stat("relative"); }), "\"relative\" is not an absolute path");
    EXPECT_EQ(shell->runs.load(), 0) << "the leased runner runs, not the one given";

    Report mac;
    mac.system.kind = Report::System::Kind::darwin;
    files.connected(shell, mac, {});
    EXPECT_FALSE(files.isCaseSensitive());
    EXPECT_EQ(files.home(), "");
    EXPECT_EQ(errorTextOf([&] { files.stat("/"); }), "its find, stat or realpath isn't one Moorwick can use");
    EXPECT_EQ(files.listProject("/", false).notice,
              "Its files can't be listed: its find, stat or realpath isn't one Moorwick can use.");
}

// The runner the file system leases fails every run with the given error.
struct FailingRunner final : RemoteRunning {
    RemoteError error;
    explicit FailingRunner(RemoteError failure) : error(std::move(failure)) {}
    using RemoteRunning::run;
    RemoteRunResult run(const RemoteScript&, Duration, std::int64_t, std::shared_ptr<OutputPace>,
                        std::shared_ptr<OutputPace>) override {
        throw error;
    }
    std::shared_ptr<RemoteChannel> open(const RemoteScript&) override { throw error; }
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind) const override {
        return std::make_shared<FailingRunner>(error);
    }
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return nullptr; }
};

TEST(RemoteProjectFileSystemTests, AFailedRunBecomesTheErrorOfTheOperation) {
    Admitting admitting;
    admitting.set(MachineState::Kind::connected);
    const std::vector<std::pair<RemoteError, std::string>> cases{
        {RemoteError::timedOut(15s), "no answer within 15 s"},
        {RemoteError::refused("MaxSessions"), "the computer has too many open terminals for its files to be read; close one"},
        {RemoteError::unreadable("garbled"), "its answer could not be read"},
        {RemoteError::unreachable("reset"), "the computer it is on did not answer"},
        {RemoteError::notConnected(), "the computer it is on is not connected"},
    };
    RemoteProjectFileSystem::Tuning tuning;
    tuning.refusedReadRetryFor = Duration::zero();
    for (const auto& [error, words] : cases) {
        RemoteProjectFileSystem files(box, nullptr, tuning, admitting.admission(), std::make_shared<SystemContinuousClock>());
        files.connected(std::make_shared<FailingRunner>(error), gnuReport("/h"), {});
        EXPECT_EQ(errorTextOf([&] { files.stat("/x"); }), words) << error;
        EXPECT_EQ(errorTextOf([&] { files.list("/x", false); }), words) << error;
    }
}

// Every listing run is told in the log: how many folders went in the script and how many of
// the batch's folders failed (those refused before it was sent too), or, when the run got no
// answer, how many folders it lost and what kind of failure that was.
TEST(RemoteProjectFileSystemTests, EachListingRunLogsWhatItListedOrThatItGotNoAnswer) {
    testing::TempDir temp{"listed"};
    temp.makeFolder("a");
    Admitting admitting;
    admitting.set(MachineState::Kind::connected);
    RemoteProjectFileSystem::Tuning tuning;
    // Long enough for asks made together to meet in one batch however loaded the machine is.
    tuning.listingGather = 1s;
    RemoteProjectFileSystem files(box, nullptr, tuning, admitting.admission(), std::make_shared<SystemContinuousClock>());
    files.connected(std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"}), gnuReport("/h"), {});
    const auto lines = [](const testing::LogCapture& log) {
        std::vector<std::string> found;
        for (const LogLine& line : log.lines()) {
            if (line.message.find("folders") != std::string::npos) {
                found.push_back(std::string(toString(line.level)) + " " +
                                std::regex_replace(line.message, std::regex("[0-9]+ ms$"), "N ms"));
            }
        }
        return found;
    };

    {
        testing::LogCapture log;
        EXPECT_EQ(files.list((temp / "a").string(), false).entries.size(), 0u);
        EXPECT_EQ(lines(log), std::vector<std::string>{"info files on box: 1 folders listed in one script, 0 refused, N ms"});
    }
    {
        testing::LogCapture log;
        std::vector<std::thread> callers;
        const std::vector<std::string> folders{(temp / "a").string(), (temp / "missing").string(), "relative"};
        for (const std::string& folder : folders) {
            callers.emplace_back([&files, folder] {
                try {
                    files.list(folder, false);
                } catch (const ProjectFileError&) {
                }
            });
        }
        for (std::thread& caller : callers) caller.join();
        EXPECT_EQ(lines(log), std::vector<std::string>{"info files on box: 2 folders listed in one script, 2 refused, N ms"});
    }
    {
        testing::LogCapture log;
        RemoteProjectFileSystem lost(box, nullptr, {}, admitting.admission(), std::make_shared<SystemContinuousClock>());
        lost.connected(std::make_shared<FailingRunner>(RemoteError::unreachable("reset")), gnuReport("/h"), {});
        EXPECT_THROW(lost.list("/x", false), ProjectFileError);
        EXPECT_EQ(lines(log), std::vector<std::string>{"notice files on box: a listing of 1 folders got no answer: unreachable"});
    }
}

// Runs scripts in a local shell, but loses the first answer in the given way.
struct LosingShellRunner final : RemoteRunning {
    enum class Loss { afterRunning, beforeRunning, cutAfter, refused };
    Loss loss;
    std::size_t keep = 0;
    std::shared_ptr<testing::LocalShellRunner> shell =
        std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"});
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    // Which run loses its answer, counted from 0.
    int losing = 0;

    explicit LosingShellRunner(Loss how, std::size_t kept = 0, int which = 0) : loss(how), keep(kept), losing(which) {}
    using RemoteRunning::run;
    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t limit, std::shared_ptr<OutputPace>,
                        std::shared_ptr<OutputPace>) override {
        if ((*runs)++ != losing) return shell->run(script, timeout, limit);
        if (loss == Loss::refused) throw RemoteError::refused("MaxSessions");
        if (loss == Loss::beforeRunning) throw RemoteError::timedOut(timeout);
        RemoteRunResult result = shell->run(script, timeout, limit);
        if (loss == Loss::afterRunning) throw RemoteError::unreachable("the connection dropped");
        result.output.resize(std::min(keep, result.output.size()));
        return result;
    }
    std::shared_ptr<RemoteChannel> open(const RemoteScript&) override { throw RemoteError::refused("no"); }
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind) const override {
        auto same = std::make_shared<LosingShellRunner>(loss, keep, losing);
        same->runs = runs;
        return same;
    }
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return nullptr; }
};

// Runs scripts in a local shell once the computer has refused the first `refusals` channels.
struct RefusingShellRunner final : RemoteRunning {
    int refusals = 0;
    std::shared_ptr<testing::LocalShellRunner> shell =
        std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"});
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    explicit RefusingShellRunner(int refused) : refusals(refused) {}
    using RemoteRunning::run;
    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t limit, std::shared_ptr<OutputPace>,
                        std::shared_ptr<OutputPace>) override {
        if ((*runs)++ < refusals) throw RemoteError::refused("MaxSessions");
        return shell->run(script, timeout, limit);
    }
    std::shared_ptr<RemoteChannel> open(const RemoteScript&) override { throw RemoteError::refused("no"); }
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind) const override {
        auto same = std::make_shared<RefusingShellRunner>(refusals);
        same->runs = runs;
        return same;
    }
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return nullptr; }
};

// Right after a connect the computer refuses, for a moment, channels the budget had room for:
// Open File's list and a look at a file are tried again after a pause that doubles, and only a
// refusal that lasts becomes the error. An act is never run again for it.
TEST(RemoteProjectFileSystemTests, AReadTheComputerRefusedIsTriedAgainForAWhile) {
    testing::TempDir temp{"krpr"};
    temp.write("notes.txt", "kept\n");
    const std::string folder = fs::canonical(temp.path()).string();
    Admitting admitting;
    admitting.set(MachineState::Kind::connected);
    auto clock = std::make_shared<ManualContinuousClock>();
    const auto system = [&](std::shared_ptr<RefusingShellRunner> runner) {
        auto files = std::make_unique<RemoteProjectFileSystem>(box, nullptr, RemoteProjectFileSystem::Tuning{},
                                                               admitting.admission(), clock);
        files->connected(runner, gnuReport("/nowhere"), {});
        return files;
    };
    // The pauses of 0.25, 0.5, 1, 2 and 4 s fit in the 10 s; the next of 8 s does not.
    const std::vector<Duration> pauses{250ms, 500ms, 1s, 2s, 4s};
    // Each pause waited out on the clock; a pause never taken fails the case instead of hanging it.
    const auto waitOut = [&](int count) {
        for (int pause = 0; pause < count; ++pause) {
            try {
                clock->waitForSleepers(1);
            } catch (const std::runtime_error&) {
                ADD_FAILURE() << "no pause " << pause << " after a refusal";
                return;
            }
            clock->advance(pauses[pause]);
        }
    };
    struct Case {
        int refusals;
        bool listed;
    };
    for (const auto& [refusals, listed] : std::vector<Case>{{0, true}, {2, true}, {5, true}, {6, false}}) {
        auto runner = std::make_shared<RefusingShellRunner>(refusals);
        auto files = system(runner);
        std::optional<ProjectFileListing> listing;
        std::thread asking([&] { listing = files->listProject(folder, false); });
        waitOut(std::min(refusals, 5));
        asking.join();
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->paths == std::vector<std::string>{"notes.txt"}, listed) << refusals;
        EXPECT_EQ(!listing->notice, listed) << refusals << ": " << listing->notice.value_or("");
        EXPECT_EQ(runner->runs->load(), std::min(refusals, 5) + 1) << refusals;
    }
    {
        auto runner = std::make_shared<RefusingShellRunner>(1);
        std::optional<FileStat> stat;
        std::thread looking([&] { stat = system(runner)->stat(folder + "/notes.txt"); });
        waitOut(1);
        looking.join();
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->kind, FileStat::Kind::file);
    }
    {
        auto runner = std::make_shared<RefusingShellRunner>(1);
        EXPECT_EQ(errorTextOf([&] { system(runner)->removeEntry(folder + "/notes.txt"); }),
                  ProjectFileError::tooManyChannels().what());
        EXPECT_EQ(runner->runs->load(), 1);
        EXPECT_TRUE(fs::exists(temp / "notes.txt"));
    }
}

TEST(RemoteProjectFileSystemTests, AnActWhoseAnswerWasLostOrCutIsLookedAtOnce) {
    using Loss = LosingShellRunner::Loss;
    testing::TempDir temp{"krpl"};
    const std::string folder = fs::canonical(temp.path()).string();
    Admitting admitting;
    admitting.set(MachineState::Kind::connected);
    const auto system = [&](std::shared_ptr<LosingShellRunner> runner) {
        auto files = std::make_unique<RemoteProjectFileSystem>(box, nullptr, RemoteProjectFileSystem::Tuning{},
                                                               admitting.admission(), std::make_shared<SystemContinuousClock>());
        files->connected(runner, gnuReport("/nowhere"), {});
        return files;
    };
    {
        // The removal ran and its answer was cut right after its word: the entry is gone, so it landed.
        temp.write("a", "");
        auto runner = std::make_shared<LosingShellRunner>(Loss::cutAfter, std::string("removed\n").size());
        EXPECT_EQ(system(runner)->removeEntry(folder + "/a").path, folder + "/a");
        EXPECT_EQ(runner->runs->load(), 2);
    }
    {
        // A lost create is looked at with a stat: the file it made counts, and no retry meets "exists".
        auto runner = std::make_shared<LosingShellRunner>(Loss::afterRunning);
        auto files = system(runner);
        auto writes = files->writes();
        EXPECT_EQ(files->createEmpty(folder + "/made").kind, FileStat::Kind::file);
        EXPECT_EQ(writes.next(), folder + "/made");
        EXPECT_EQ(runner->runs->load(), 2);
    }
    {
        // The folder wanted, found as a file, is no proof.
        auto runner = std::make_shared<LosingShellRunner>(Loss::beforeRunning);
        temp.write("taken", "");
        EXPECT_EQ(errorTextOf([&] { system(runner)->createFolder(folder + "/taken"); }), "no answer within 15 s");
    }
    {
        temp.write("b", "");
        auto runner = std::make_shared<LosingShellRunner>(Loss::afterRunning);
        EXPECT_EQ(system(runner)->moveEntry(folder + "/b", folder + "/c"), (FileMove{folder + "/b", folder + "/c"}));
        EXPECT_TRUE(fs::exists(temp / "c"));
    }
    {
        auto runner = std::make_shared<LosingShellRunner>(Loss::beforeRunning);
        EXPECT_EQ(errorTextOf([&] { system(runner)->moveEntry(folder + "/c", folder + "/d"); }), "no answer within 300 s");
        EXPECT_TRUE(fs::exists(temp / "c"));
        EXPECT_EQ(runner->runs->load(), 2);
    }
    {
        auto runner = std::make_shared<LosingShellRunner>(Loss::refused);
        EXPECT_EQ(errorTextOf([&] { system(runner)->removeEntry(folder + "/c"); }),
                  ProjectFileError::tooManyChannels().what());
        EXPECT_EQ(runner->runs->load(), 1) << "a refused channel proves nothing ran";
        EXPECT_TRUE(fs::exists(temp / "c"));
    }
    {
        // A refusal is an answer: nothing is looked at, nothing published.
        auto runner = std::make_shared<LosingShellRunner>(Loss::cutAfter, 1000);
        EXPECT_EQ(errorTextOf([&] { system(runner)->moveEntry(folder + "/c", folder + "/made"); }),
                  ProjectFileError::exists().what());
        EXPECT_EQ(runner->runs->load(), 1);
    }
}

// A copy's staging folder is listed before anything is sent and stays listed wherever a step that
// may have made it got no readable answer; a finish whose answer was lost or cut is looked at.
TEST(RemoteProjectFileSystemTests, ACopyKeepsItsStagingRecordWhereItsFolderMayBeLeft) {
    using Loss = LosingShellRunner::Loss;
    testing::TempDir temp{"krpc"};
    const std::string folder = fs::canonical(temp.path()).string();
    const MachineFiles staging(temp.makeFolder("support"));
    temp.write("source.txt", "copied bytes");
    temp.write("taken", "old");
    Report report = gnuReport("/nowhere");
    report.fileTools->digest = RemoteFileTools::Digest::sha256sum;
    report.fileTools->base64Decode = "-d";
    report.runtimeState.kind = Report::RuntimeState::Kind::ready;
    report.runtimeFolder = temp.makeFolder("runtime").string();
    Admitting admitting;
    admitting.set(MachineState::Kind::connected);
    const auto staged = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            if (entry.path().filename().string().starts_with(".kestrow-save-")) found.push_back(entry.path().string());
        }
        return found;
    };
    struct Case {
        Loss loss;
        std::size_t keep;
        int which;
        std::string target;
        bool replacing;
        std::string error;
        bool kept;
    };
    // Runs: 0 the begin, 1 the chunk, 2 the finish, 3 the landed check or the removal.
    const std::vector<Case> cases{
        {Loss::cutAfter, 8, 0, "a", false, "the copy was done, but its answer was cut off", true},
        {Loss::cutAfter, 100, 0, "taken", false, ProjectFileError::exists().what(), false},
        {Loss::afterRunning, 0, 0, "b", false, "the computer it is on did not answer", true},
        {Loss::beforeRunning, 0, 0, "c", false, "no answer within 20 s", true},
        {Loss::refused, 0, 0, "d", false, ProjectFileError::tooManyChannels().what(), false},
        {Loss::afterRunning, 0, 2, "e", false, "", false},
        {Loss::cutAfter, 15, 2, "taken", true, "", false},
        // A link lost during the transfer leaves the folder to the next connect.
        {Loss::afterRunning, 0, 1, "f", false, "the computer it is on did not answer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " losing run " + std::to_string(c.which));
        auto runner = std::make_shared<LosingShellRunner>(c.loss, c.keep, c.which);
        RemoteProjectFileSystem files(box, nullptr, {}, admitting.admission(), std::make_shared<SystemContinuousClock>(),
                                      staging);
        files.connected(runner, report, {});
        const std::string target = folder + "/" + c.target;
        const std::string error = errorTextOf([&] { files.copyIn(temp / "source.txt", target, c.replacing, {}); });
        EXPECT_EQ(error, c.error.empty() ? "(nothing thrown)" : c.error);
        if (c.error.empty()) {
            EXPECT_EQ(temp.read(c.target), "copied bytes");
        }
        const std::vector<RemoteStagingFile> listed = staging.stagingFiles(box);
        EXPECT_EQ(listed.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(files.stagingFilesToClean(), listed);
        if (!c.kept) {
            EXPECT_TRUE(staged().empty());
        } else {
            EXPECT_EQ(listed.front().target, target);
            staging.forgetStagingFiles(listed, box);
        }
        for (const std::string& left : staged()) fs::remove_all(left);
    }
    EXPECT_EQ(temp.read("taken"), "copied bytes");
}

// A save is listed in the machine's staging list before it is sent, and stays listed only when
// its answer does not say what happened; a connect meanwhile is never handed its staging file.
TEST(RemoteProjectFileSystemTests, ASaveKeepsItsStagingRecordOnlyWhileItsOutcomeIsUnknown) {
    using Loss = LosingShellRunner::Loss;
    testing::TempDir temp{"krps"};
    const std::string folder = fs::canonical(temp.path()).string();
    const MachineFiles staging(temp.makeFolder("support"));
    Report report = gnuReport("/nowhere");
    report.fileTools->digest = RemoteFileTools::Digest::sha256sum;
    report.fileTools->base64Decode = "-d";
    report.runtimeState.kind = Report::RuntimeState::Kind::ready;
    report.runtimeFolder = temp.makeFolder("runtime").string();
    Admitting admitting;
    admitting.set(MachineState::Kind::connected);
    // Roots are resolved by a script of their own, so only a runner that loses nothing gets one.
    const auto system = [&](std::shared_ptr<RemoteRunning> runner, std::vector<std::string> roots = {}) {
        auto files = std::make_unique<RemoteProjectFileSystem>(box, nullptr, RemoteProjectFileSystem::Tuning{},
                                                               admitting.admission(),
                                                               std::make_shared<SystemContinuousClock>(), staging);
        files->connected(runner, report, std::move(roots));
        return files;
    };
    const std::string target = folder + "/notes.txt";
    {
        // The answer is lost after the script ran: the outcome is unknown, the path is published
        // and the staging file stays listed for the next connect.
        auto files = system(std::make_shared<LosingShellRunner>(Loss::afterRunning));
        auto writes = files->writes();
        EXPECT_EQ(files->save(bytesOf("one"), target, SaveExpectation::noFile(), false, false), SaveOutcome::answerLost());
        EXPECT_EQ(writes.next(), target);
        EXPECT_EQ(temp.read("notes.txt"), "one");
        const auto listed = staging.stagingFiles(box);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].target, target);
        EXPECT_TRUE(listed[0].path.starts_with(folder + "/.kestrow-save-")) << listed[0].path;
        EXPECT_EQ(files->stagingFilesToClean(), listed);
        staging.forgetStagingFiles(listed, box);
    }
    {
        // A cut answer is no refusal either.
        auto files = system(std::make_shared<LosingShellRunner>(Loss::cutAfter, 3));
        EXPECT_EQ(files->save(bytesOf("two"), target, SaveExpectation::contents(bytesOf("one")), false, false),
                  SaveOutcome::answerLost());
        EXPECT_EQ(staging.stagingFiles(box).size(), 1u);
        staging.forgetStagingFiles(staging.stagingFiles(box), box);
    }
    {
        // Answers that say what happened forget the record; a refused channel proves nothing ran.
        auto files = system(std::make_shared<LosingShellRunner>(Loss::cutAfter, 100'000), {folder + "/held"});
        auto writes = files->writes();
        EXPECT_EQ(files->save(bytesOf("three"), target, SaveExpectation::contents(bytesOf("two")), false, false),
                  SaveOutcome::saved());
        EXPECT_EQ(writes.next(), target);
        EXPECT_EQ(files->save(bytesOf("four"), target, SaveExpectation::contents(bytesOf("two")), false, false),
                  SaveOutcome::changed(bytesOf("three")));
        EXPECT_EQ(errorTextOf([&] { files->save(bytesOf("x"), folder + "/held/x", SaveExpectation::noFile(), false, false); }),
                  ProjectFileError::protectedData().what());
        EXPECT_EQ(errorTextOf([&] { files->save(bytesOf("x"), folder + "/no/x", SaveExpectation::noFile(), false, false); }),
                  "the folder it would be saved in is not there");
        EXPECT_TRUE(staging.stagingFiles(box).empty());
        EXPECT_EQ(errorTextOf([&] {
                      system(std::make_shared<LosingShellRunner>(Loss::refused))
                          ->save(bytesOf("x"), target, SaveExpectation::contents(bytesOf("three")), false, false);
                  }),
                  ProjectFileError::tooManyChannels().what());
        EXPECT_TRUE(staging.stagingFiles(box).empty());
        EXPECT_EQ(temp.read("notes.txt"), "three");
    }
    {
        // While the save runs its record is listed but not handed to a connect.
        struct Watching final : RemoteRunning {
            std::shared_ptr<std::function<void()>> during = std::make_shared<std::function<void()>>();
            std::shared_ptr<testing::LocalShellRunner> shell =
                std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"});
            using RemoteRunning::run;
            RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t limit,
                                std::shared_ptr<OutputPace>, std::shared_ptr<OutputPace>) override {
                if (*during) (*during)();
                return shell->run(script, timeout, limit);
            }
            std::shared_ptr<RemoteChannel> open(const RemoteScript&) override { throw RemoteError::refused("no"); }
            std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind) const override {
                auto same = std::make_shared<Watching>();
                same->during = during;
                return same;
            }
            std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return nullptr; }
        };
        auto runner = std::make_shared<Watching>();
        auto files = system(runner);
        bool looked = false;
        *runner->during = [&] {
            looked = true;
            EXPECT_EQ(staging.stagingFiles(box).size(), 1u);
            EXPECT_TRUE(files->stagingFilesToClean().empty());
        };
        EXPECT_EQ(files->save(bytesOf("five"), target, SaveExpectation::contents(bytesOf("three")), false, false),
                  SaveOutcome::saved());
        EXPECT_TRUE(looked);
        EXPECT_TRUE(staging.stagingFiles(box).empty());
    }
    // A staging list that cannot be written stops the save before anything is sent.
    fs::remove_all(temp / "support");
    temp.write("support", "not a folder");
    auto runner = std::make_shared<LosingShellRunner>(Loss::cutAfter, 100'000);
    EXPECT_EQ(errorTextOf([&] { system(runner)->save(bytesOf("x"), target, SaveExpectation::noFile(), false, false); }),
              "Moorwick could not note the save before sending it, so nothing was sent");
    EXPECT_EQ(runner->runs->load(), 0);
    EXPECT_EQ(temp.read("notes.txt"), "five");
}

TEST(RemoteProjectFileSystemTests, JoinedListingsAreCutBackAtTheirMarks) {
    std::vector<RemoteFileRequest<FolderListing>> requests;
    for (const char* folder : {"/a", "/b", "/c"}) requests.push_back(RemoteFileScripts::list(folder, false, {}));
    const auto joined = RemoteProjectFileSystem::batch(requests);
    ASSERT_EQ(joined.marks.size(), 3u);
    EXPECT_EQ(joined.timeout, 24s);
    EXPECT_EQ(joined.outputLimit, 3 * (4'194'304 + static_cast<std::int64_t>(joined.marks[0].size()) + 8));
    EXPECT_EQ(RemoteProjectFileSystem::batch({requests[0]}).script, requests[0].script);

    RemoteRunResult run;
    run.output = bytesOf(joined.marks[0] + "\nfirst\n" + joined.marks[1] + "\nsecond, long\n" + joined.marks[2] + "\nthird");
    run.isTruncated = true;
    auto cut = RemoteProjectFileSystem::parts(run, joined.marks, {100, 5, 100});
    ASSERT_TRUE(cut[0] && cut[1] && cut[2]);
    EXPECT_EQ(stringOf(cut[0]->output), "first\n");
    EXPECT_FALSE(cut[0]->isTruncated);
    EXPECT_EQ(stringOf(cut[1]->output), "secon");
    EXPECT_TRUE(cut[1]->isTruncated);
    EXPECT_EQ(stringOf(cut[2]->output), "third");
    EXPECT_TRUE(cut[2]->isTruncated);
    // A missing mark loses its part and every later one.
    run.output = bytesOf(joined.marks[0] + "\nfirst\n" + joined.marks[2] + "\nthird\n");
    cut = RemoteProjectFileSystem::parts(run, joined.marks, {100, 100, 100});
    EXPECT_TRUE(cut[0]);
    EXPECT_FALSE(cut[1]);
    EXPECT_FALSE(cut[2]);

    EXPECT_EQ(RemoteProjectFileSystem::unlisted(std::make_exception_ptr(ProjectFileError::failed("it stopped."))),
              "Its files can't be listed: it stopped.");
    EXPECT_EQ(RemoteProjectFileSystem::kind(std::make_exception_ptr(RemoteError::timedOut(1s))), "timed out");
    EXPECT_EQ(RemoteProjectFileSystem::kind(std::make_exception_ptr(CancellationError{})), "cancelled");
    EXPECT_EQ(RemoteProjectFileSystem::kind(std::make_exception_ptr(std::runtime_error("x"))), "other");
}

TEST(ListingQueueTests, AsksGatheredTogetherLeaveInBatchesOfDistinctFolders) {
    auto clock = std::make_shared<ManualContinuousClock>();
    std::mutex mutex;
    std::vector<std::vector<ListingAsk>> batches;
    ListingQueue queue(30ms, 32, clock, [&](const std::vector<ListingAsk>& asks) {
        ListingQueue::Answer answer;
        for (const ListingAsk& ask : asks) {
            if (ask.folder == "/gone") {
                answer[ask] = std::make_exception_ptr(ProjectFileError::failed("No such file or directory"));
            } else if (ask.folder != "/lost") {
                answer[ask] = FolderListing{{{ask.folder, ask.folder, std::nullopt, {}, ask.showingHidden}}};
            }
        }
        std::lock_guard lock(mutex);
        batches.push_back(asks);
        return answer;
    });
    std::vector<ListingAsk> asks;
    for (int index = 0; index < 38; ++index) asks.push_back({"/f" + std::to_string(index), false});
    asks.push_back({"/f0", true});
    asks.push_back({"/f0", false});
    asks.push_back({"/gone", false});
    asks.push_back({"/lost", false});
    std::vector<std::string> answers(asks.size());
    std::vector<std::thread> callers;
    for (std::size_t index = 0; index < asks.size(); ++index) {
        callers.emplace_back([&, index] {
            try {
                const FolderListing listing = queue.list(asks[index]);
                answers[index] = listing.entries.at(0).name + (listing.entries.at(0).isHidden ? " hidden" : "");
            } catch (const ProjectFileError& error) {
                answers[index] = error.what();
            }
        });
    }
    ASSERT_TRUE(testing::eventually([&] { return queue.waitingCount() == asks.size(); }));
    clock->waitForSleepers(1);
    clock->advance(30ms);
    for (std::thread& caller : callers) caller.join();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].size(), 32u);
    EXPECT_EQ(batches[1].size(), 41u - 32u);
    EXPECT_EQ(answers[0], "/f0");
    EXPECT_EQ(answers[38], "/f0 hidden");
    EXPECT_EQ(answers[39], "/f0");
    EXPECT_EQ(answers[40], "No such file or directory");
    EXPECT_EQ(answers[41], "the folder's listing did not come back");
    for (std::size_t index = 1; index < 38; ++index) EXPECT_EQ(answers[index], asks[index].folder);
}

// The test machine's sshd, its account's own tree, and the file system over a real master.
struct FileSystemOverSsh : ::testing::Test {
    // A test that cuts the link puts the machine behind a network of its own (it outlives the machine).
    std::optional<testing::NetworkFault> network;
    std::optional<TestMachine> machine;
    testing::TempDir temp{"krpf"};
    fs::path tree;
    MachineFiles staging{temp.path() / "support"};
    // The machine's state as the service would tell it; connected unless a test says otherwise.
    std::function<std::optional<MachineState>()> state = [] { return std::optional(MachineState::connected()); };
    std::shared_ptr<RemoteProjectFileSystem> files;

    void SetUp() override {
        if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
        tree = temp.makeFolder("tree");
        for (int index = 0; index < 33; ++index) temp.write("tree/d" + std::to_string(index) + "/in" + std::to_string(index), "");
        temp.write("tree/file.txt", "hello there");
        fs::create_symlink("d1", tree / "to-d1");
        ASSERT_TRUE(testing::giveTreeTo(temp.path(), account().pw_uid, account().pw_gid));
        open();
    }

    static const passwd& account() { return *::getpwnam(TestMachine::user); }

    // Connects anew (behind a network of the test's own when asked), with the tuning and the
    // machine's mirror given.
    void open(RemoteProjectFileSystem::Tuning tuning = {}, bool behindItsOwnNetwork = false,
              std::shared_ptr<MachineMirroring> mirror = nullptr) {
        files.reset();
        machine.reset();
        if (behindItsOwnNetwork) {
            network.emplace();
            machine.emplace(TestMachine::Options{.network = network->network()});
        } else {
            machine.emplace();
        }
        files = testing::connectedFileSystem(*machine, box, tuning, [this] { return state(); }, staging,
                                             {(tree / "d2").string()}, std::move(mirror));
    }

    // Staging folders left in the account's tree.
    std::vector<std::string> stagingFolders() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(tree)) {
            if (entry.path().filename().string().starts_with(".kestrow-save-")) found.push_back(entry.path().string());
        }
        return found;
    }

    void giveToAccount(const fs::path& path) const {
        ASSERT_EQ(::lchown(path.c_str(), account().pw_uid, account().pw_gid), 0) << path;
    }

    // Small chunks, so that a copy of some hundred kilobytes goes in several.
    static RemoteProjectFileSystem::Tuning smallChunks() {
        RemoteProjectFileSystem::Tuning tuning;
        tuning.copyChunk = 64 * 1024;
        tuning.copySmallest = 16 * 1024;
        tuning.copyLargest = 64 * 1024;
        return tuning;
    }
};

// A megabyte travels inside the script and lands whole, over the file's old bytes only when they
// are still the ones expected; nothing stays listed or staged afterwards.
TEST_F(FileSystemOverSsh, ASaveOfAMegabyteLandsWholeAsTheMachinesAccount) {
    Bytes data(1'048'576 + 17);
    for (std::size_t at = 0; at < data.size(); ++at) data[at] = static_cast<std::uint8_t>((at * 2654435761u) >> 13);
    const std::string target = (tree / "big.bin").string();
    ASSERT_EQ(files->save(data, target, SaveExpectation::noFile(), false, false), SaveOutcome::saved());
    const auto back = files->read(target, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, data);
    EXPECT_EQ(files->save(bytesOf("new"), target, SaveExpectation::contents(bytesOf("old")), false, false),
              SaveOutcome::changed(data));
    EXPECT_EQ(files->save(bytesOf("new"), target, SaveExpectation::contents(data), false, false), SaveOutcome::saved());
    EXPECT_EQ(temp.read("tree/big.bin"), "new");
    struct stat owned{};
    ASSERT_EQ(::stat((tree / "big.bin").c_str(), &owned), 0);
    EXPECT_EQ(owned.st_uid, ::getpwnam(TestMachine::user)->pw_uid);
    EXPECT_EQ(errorTextOf([&] { files->save(bytesOf("x"), (tree / "no/x").string(), SaveExpectation::noFile(), false, false); }),
              "the folder it would be saved in is not there");
    EXPECT_TRUE(staging.stagingFiles(box).empty());
    for (const auto& entry : fs::directory_iterator(tree)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kestrow-save-")) << entry.path();
    }
}

// A mirror that paces every transfer to one rate and notes which it began and ended.
struct PacingMirror final : testing::IdleMirror {
    explicit PacingMirror(double rate) : rate(rate) {}
    std::optional<TransferPace> beginTransfer(std::int64_t allowance) override {
        auto pace = std::make_shared<OutputPace>(rate, allowance);
        std::lock_guard lock(mutex);
        begun.push_back(pace);
        return TransferPace{pace, rate};
    }
    void endTransfer(const std::shared_ptr<OutputPace>& pace) override {
        std::lock_guard lock(mutex);
        ended.push_back(pace);
    }
    const double rate;
    std::mutex mutex;
    std::vector<std::shared_ptr<OutputPace>> begun, ended;
};

// A read's answer keeps to the pace the machine's mirror gives once past its allowance, and ends
// its transfer with the mirror. A save, which the person waits on, keeps to no pace of the
// mirror's: however slowly the mirror's own copying measured the link, it goes at the link's speed.
TEST_F(FileSystemOverSsh, AReadKeepsToThePaceTheMirrorGivesAndASaveToNone) {
    auto mirror = std::make_shared<PacingMirror>(400'000);
    open({}, false, mirror);
    // Bytes at random, which the read's gzip cannot shrink below the allowance.
    std::mt19937 random(11);
    const auto randomBytes = [&](std::size_t size) {
        Bytes bytes(size);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        return bytes;
    };
    // Held to the mirror's pace five megabytes would take some 12 s; on the link here, a fraction of one.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(files->save(randomBytes(5'000'000), (tree / "big.bin").string(), SaveExpectation::noFile(), false, false),
              SaveOutcome::saved());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    const Bytes data = randomBytes(1'000'000);
    const std::string target = (tree / "paced.bin").string();
    ASSERT_EQ(files->save(data, target, SaveExpectation::noFile(), false, false), SaveOutcome::saved());
    const auto saved = std::chrono::steady_clock::now();
    const auto back = files->read(target, std::numeric_limits<std::int64_t>::max());
    const auto read = std::chrono::steady_clock::now();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->data, data);
    // Some 740 kB past the allowance at 400 kB/s: near 1.8 s (unpaced, a tenth of that).
    EXPECT_GE(read - saved, 1500ms);
    EXPECT_THROW(files->save(bytesOf("x"), (tree / "no/x").string(), SaveExpectation::noFile(), false, false),
                 ProjectFileError);
    std::lock_guard lock(mirror->mutex);
    ASSERT_EQ(mirror->begun.size(), 1u) << "only the read keeps to the mirror's pace";
    EXPECT_EQ(mirror->ended, mirror->begun);
    EXPECT_TRUE(mirror->begun[0]->hasPaced()) << "the read's answer was held back";
    EXPECT_EQ(mirror->begun[0]->allowance(), 262'144);
}

TEST_F(FileSystemOverSsh, ListsStatsPeeksAndResolvesAsTheMachinesAccount) {
    const auto stat = files->stat((tree / "file.txt").string());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->size, 11);
    EXPECT_EQ(stat->owner, ::getpwnam(TestMachine::user)->pw_uid);
    EXPECT_TRUE(stat->isWritable);
    const auto peek = files->peek((tree / "file.txt").string());
    ASSERT_TRUE(peek);
    EXPECT_EQ(stringOf(peek->head), "hello there");
    EXPECT_EQ(files->peek((tree / "d1").string())->head, Bytes{});
    EXPECT_FALSE(files->peek((tree / "none").string()));
    EXPECT_EQ(files->resolve((tree / "to-d1/missing/x").string()), fs::canonical(tree / "d1").string() + "/missing/x");
    EXPECT_EQ(files->home(), fs::path(::getpwnam(TestMachine::user)->pw_dir).string());
    EXPECT_EQ(files->protectedRoots(), std::vector<std::string>{(tree / "d2").string()});
    const auto read = files->read((tree / "file.txt").string(), std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(read);
    EXPECT_EQ(stringOf(read->data), "hello there");
    EXPECT_TRUE(read->isComplete);
    // A limit past what is read from another computer is refused rather than answered in part.
    temp.write("tree/d3/big", std::string(9000, 'x'));
    giveToAccount(tree / "d3/big");
    EXPECT_FALSE(files->read((tree / "d3/big").string(), 8500)->isComplete);
    EXPECT_EQ(files->read((tree / "d3/big").string(), 9000)->data.size(), 9000u);

    // Many folders at once: every caller gets its own folder's listing, a missing one its error.
    std::vector<std::string> answers(34);
    std::vector<std::thread> callers;
    for (std::size_t index = 0; index < answers.size(); ++index) {
        callers.emplace_back([&, index] {
            try {
                const FolderListing listing = files->list((tree / ("d" + std::to_string(index))).string(), false);
                answers[index] = listing.entries.size() == 1 ? listing.entries[0].name : "?";
            } catch (const ProjectFileError& error) {
                answers[index] = error.what();
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (std::size_t index = 0; index < 33; ++index) {
        if (index == 3) continue;
        EXPECT_EQ(answers[index], "in" + std::to_string(index));
    }
    EXPECT_EQ(answers[33], "No such file or directory");
    const FolderListing top = files->list(tree.string(), false);
    EXPECT_TRUE(top.isComplete);
    EXPECT_EQ(top.entries.size(), 35u);
}

// Open File on the machine lists what its repository tracks and what it does not ignore, never a
// file the index still holds once it was removed or renamed in the tree.
TEST_F(FileSystemOverSsh, OpenFileListsOnlyTheRepositorysFilesThatAreThere) {
    temp.write("tree/repo/kept.txt", "");
    temp.write("tree/repo/gone.txt", "");
    temp.write("tree/repo/old name.txt", "");
    const std::string git = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" + (tree / "repo").string() + "' ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add .").c_str()), 0);
    fs::remove(tree / "repo/gone.txt");
    fs::rename(tree / "repo/old name.txt", tree / "repo/new name.txt");
    ASSERT_TRUE(testing::giveTreeTo(tree / "repo", account().pw_uid, account().pw_gid));
    const ProjectFileListing listing = files->listProject((tree / "repo").string(), false);
    EXPECT_EQ(std::set<std::string>(listing.paths.begin(), listing.paths.end()),
              (std::set<std::string>{"kept.txt", "new name.txt"}));
    EXPECT_TRUE(listing.isComplete);
}

// Progress as a copy reports it, from whatever thread it runs on.
struct Progress {
    std::mutex mutex;
    std::vector<FileCopyProgress> seen;
    std::function<void()> after;
    FileCopyProgressHandler handler() {
        return [this](const FileCopyProgress& step) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(step);
            }
            if (after) after();
        };
    }
};

// A file and a folder with nested entries copied from this computer land whole, owned by the
// machine's account, with their modes; progress comes chunk by chunk up to the whole; an entry
// already there is replaced only when asked; nothing stays staged or listed.
TEST_F(FileSystemOverSsh, UploadsAFileAndAFolderInChunksAsTheMachinesAccount) {
    ASSERT_NO_FATAL_FAILURE(open(smallChunks()));
    testing::TempDir here{"krpu"};
    std::string text(200'000, 'a');
    for (std::size_t at = 0; at < text.size(); at += 7) text[at] = static_cast<char>('a' + at % 26);
    here.write("notes.txt", text);
    here.write("site/index.html", "<p>hi</p>");
    here.write("site/css/a.css", "p{}");
    here.makeFolder("site/empty");
    fs::create_symlink("../x", here / "site/up");
    fs::permissions(here / "site/css", fs::perms(0555));
    const std::string real = fs::canonical(tree).string();

    Progress progress;
    const FileCopy file = files->copyIn(here / "notes.txt", (tree / "notes.txt").string(), false, progress.handler());
    EXPECT_EQ(file, (FileCopy{real + "/notes.txt", std::nullopt}));
    EXPECT_EQ(temp.read("tree/notes.txt"), text);
    struct stat owned {};
    ASSERT_EQ(::stat((tree / "notes.txt").c_str(), &owned), 0);
    EXPECT_EQ(owned.st_uid, account().pw_uid);
    ASSERT_GE(progress.seen.size(), 3u);
    EXPECT_EQ(progress.seen.back(), (FileCopyProgress{200'000, 200'000}));
    for (std::size_t index = 1; index < progress.seen.size(); ++index) {
        EXPECT_LE(progress.seen[index - 1].copiedBytes, progress.seen[index].copiedBytes);
    }

    EXPECT_EQ(files->copyIn(here / "site", (tree / "site").string(), false, {}).path, real + "/site");
    EXPECT_EQ(temp.read("tree/site/index.html"), "<p>hi</p>");
    EXPECT_EQ(temp.read("tree/site/css/a.css"), "p{}");
    EXPECT_TRUE(fs::is_directory(tree / "site/empty"));
    EXPECT_EQ(fs::read_symlink(tree / "site/up"), "../x");
    EXPECT_EQ(fs::status(tree / "site/css").permissions() & fs::perms::all, fs::perms(0555));

    EXPECT_EQ(errorTextOf([&] { files->copyIn(here / "notes.txt", (tree / "site").string(), false, {}); }),
              ProjectFileError::exists().what());
    EXPECT_TRUE(fs::is_directory(tree / "site"));
    const FileCopy replaced = files->copyIn(here / "notes.txt", (tree / "site").string(), true, {});
    EXPECT_EQ(replaced.replaced, (FileRemoval{FileRemoval::Way::deleted, real + "/site"}));
    EXPECT_EQ(temp.read("tree/site"), text);
    EXPECT_EQ(errorTextOf([&] { files->copyIn(here / "notes.txt", (tree / "d2/x").string(), false, {}); }),
              ProjectFileError::protectedData().what());
    EXPECT_TRUE(stagingFolders().empty());
    EXPECT_TRUE(staging.stagingFiles(box).empty());
}

// A replace whose move into place fails (the staged copy made immutable as it lands) puts the
// old entry back; the staging folder that cannot be removed stays listed for a later connect.
TEST_F(FileSystemOverSsh, AReplaceThatFailsMidwayPutsTheOldEntryBack) {
    testing::TempDir here{"krpu"};
    here.write("doc.txt", "new");
    temp.write("tree/doc.txt", "old");
    giveToAccount(tree / "doc.txt");
    std::string held;
    Progress progress;
    progress.after = [&] {
        const auto folders = stagingFolders();
        if (folders.size() != 1) return;
        held = folders.front() + "/doc.txt";
        if (std::system(("chattr +i '" + held + "' 2>/dev/null").c_str()) != 0) held.clear();
    };
    const std::string error =
        errorTextOf([&] { files->copyIn(here / "doc.txt", (tree / "doc.txt").string(), true, progress.handler()); });
    if (held.empty()) GTEST_SKIP() << "this file system cannot make a file immutable";
    EXPECT_EQ(error, "Operation not permitted");
    EXPECT_EQ(temp.read("tree/doc.txt"), "old");
    const std::vector<RemoteStagingFile> left = files->stagingFilesToClean();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().target, (tree / "doc.txt").string());
    EXPECT_EQ(std::system(("chattr -i '" + held + "'").c_str()), 0);
}

// A copy stopped between its chunks removes its staging folder although its task was cancelled.
TEST_F(FileSystemOverSsh, AStoppedCopyLeavesNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(open(smallChunks()));
    testing::TempDir here{"krpu"};
    here.write("big.bin", std::string(300'000, 'b'));
    std::stop_source stop;
    Progress progress;
    progress.after = [&] { stop.request_stop(); };
    bool cancelled = false;
    std::thread copying([&] {
        Task::runWithStopToken(stop.get_token(), [&] {
            try {
                files->copyIn(here / "big.bin", (tree / "big.bin").string(), false, progress.handler());
            } catch (const CancellationError&) {
                cancelled = true;
            }
        });
    });
    copying.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(progress.seen.size(), 1u);
    EXPECT_FALSE(fs::exists(tree / "big.bin"));
    EXPECT_TRUE(stagingFolders().empty());
    EXPECT_TRUE(staging.stagingFiles(box).empty());
}

// A link cut in the middle of a replacing copy: the chunk gets no answer, the machine is then no
// longer reached, and the staging record stays for the next connect; the old entry is untouched.
TEST_F(FileSystemOverSsh, ACutLinkKeepsTheStagingRecordAndLosesNothing) {
    // After the cut the service learns that the machine is unreachable, once the hung chunk started.
    auto afterCut = std::make_shared<std::atomic<int>>(-1);
    state = [afterCut]() -> std::optional<MachineState> {
        if (afterCut->load() < 0 || afterCut->fetch_add(1) == 0) return MachineState::connected();
        return MachineState{MachineState::Kind::unreachable};
    };
    ASSERT_NO_FATAL_FAILURE(open(smallChunks(), true));
    testing::TempDir here{"krpu"};
    here.write("doc.txt", std::string(300'000, 'n'));
    temp.write("tree/doc.txt", "old");
    giveToAccount(tree / "doc.txt");
    Progress progress;
    progress.after = [&] {
        if (afterCut->load() >= 0) return;
        network->partition();
        *afterCut = 0;
    };
    const std::string error =
        errorTextOf([&] { files->copyIn(here / "doc.txt", (tree / "doc.txt").string(), true, progress.handler()); });
    EXPECT_TRUE(error.starts_with("no answer within ")) << error;
    network->heal();
    EXPECT_EQ(temp.read("tree/doc.txt"), "old");
    const std::vector<RemoteStagingFile> left = files->stagingFilesToClean();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().target, (tree / "doc.txt").string());
    EXPECT_EQ(stagingFolders(), std::vector<std::string>{left.front().path});
}

}  // namespace
}  // namespace kestrow
