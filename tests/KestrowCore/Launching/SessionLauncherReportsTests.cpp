#include "KestrowCore/Launching/SessionLauncher.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "tests/KestrowCore/Launching/LauncherWorld.h"
#include "tests/support/Eventually.h"
#include "tests/support/InstrumentedFileSystem.h"
#include "tests/support/LocalProviders.h"
#include "tests/support/ScriptedWatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrow::testing {
namespace {

using Request = SessionLauncher::ReportRequest;

using testing::localClaude;
using testing::localCodex;

// A status line as the scripted provider reads it: {"api": seconds, "cost": dollars, "limits": true}.
std::optional<SessionReport> decoded(const Bytes& data, Date observedAt) {
    const auto object = json::parse(viewOf(data));
    if (!object || !object->is_object()) return std::nullopt;
    SessionReport report;
    if (auto api = json::strictDouble(*object, "api")) {
        report.apiDuration = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*api));
    }
    report.costUSD = json::strictDouble(*object, "cost");
    if (object->contains("limits")) report.limits = {PlanUsage::Limit{}};
    report.observedAt = observedAt;
    return report;
}

struct ReportWorld : LauncherWorld {
    ExecutionID execution = ExecutionID::random();
    std::vector<Bytes> statusLines;
    std::vector<std::filesystem::path> transcriptsRead;

    ReportWorld() {
        claude->onStatusLine = [this](const Bytes& data, Date observedAt) {
            statusLines.push_back(data);
            return decoded(data, observedAt);
        };
        auto fromTranscript = [this](const ProviderSessionID&, const std::filesystem::path& path) {
            transcriptsRead.push_back(path);
            SessionReport report;
            report.source = SessionReport::Source::transcript;
            report.apiDuration = std::chrono::seconds(99);
            std::istringstream text(read(path));
            double seconds = 0;
            double mark = 0;
            text >> seconds >> mark;
            report.observedAt = dateFromSecondsSince1970(seconds);
            report.costUSD = mark;
            return std::optional<SessionReport>(report);
        };
        claude->onTranscript = fromTranscript;
        codex->onTranscript = fromTranscript;
    }

    std::filesystem::path statusLine() const { return hosting->statusLineReport(execution); }
    void writeStatusLine(const std::string& text) const {
        std::filesystem::create_directories(statusLine().parent_path());
        std::ofstream(statusLine(), std::ios::trunc) << text;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // A transcript whose report is observed at `seconds` since 1970 and costs `mark` (which
    // tells the reports apart), stored for the session.
    SessionKey transcript(ProviderID provider, const std::string& id, double seconds, double mark = 0) {
        const auto path = folder / (id + ".jsonl");
        std::ofstream(path) << std::to_string(seconds) << " " << mark;
        add(provider, id, [&](DiscoveredSession& session) { session.transcript = path; });
        return SessionKey::session(provider, id);
    }
    std::optional<SessionReport> reportOf(const Request& request) {
        auto reports = launcher->reports({request});
        auto found = reports.find(request.execution);
        return found == reports.end() ? std::nullopt : std::optional<SessionReport>(found->second);
    }
    std::optional<PlanEvidence> evidenceAfter(const std::string& statusLine) {
        writeStatusLine(statusLine);
        // Each write must change the file's stamp even within one clock tick.
        const auto when = std::filesystem::last_write_time(this->statusLine());
        std::filesystem::last_write_time(this->statusLine(), when + std::chrono::seconds(++writes));
        return reportOf({execution, localClaude, {}}).value().planEvidence;
    }
    int writes = 0;
};

TEST(SessionLauncherReports, PlanEvidenceMovesOnlyWithTheAPITime) {
    ReportWorld world;
    EXPECT_EQ(world.evidenceAfter(R"({"cost": 1})"), std::nullopt) << "the first report sets the baseline";
    const auto limited = world.evidenceAfter(R"({"api": 5, "cost": 1, "limits": true})");
    ASSERT_TRUE(limited.has_value()) << "a report without API time counted as 0 before";
    EXPECT_TRUE(std::holds_alternative<PlanEvidence::LimitsReported>(limited->value));
    EXPECT_EQ(world.evidenceAfter(R"({"api": 5, "cost": 9})"), limited) << "cost alone is no evidence";
    const auto charged = world.evidenceAfter(R"({"api": 7, "cost": 2})");
    ASSERT_TRUE(charged.has_value());
    EXPECT_TRUE(std::holds_alternative<PlanEvidence::CostCharged>(charged->value));
    EXPECT_EQ(world.evidenceAfter(R"({"api": 8, "cost": 2})"), charged) << "the same cost keeps the evidence";

    world.launcher->reports({});
    EXPECT_EQ(world.evidenceAfter(R"({"api": 20, "cost": 5, "limits": true})"), std::nullopt)
        << "an execution nobody asked about starts afresh";
}

TEST(SessionLauncherReports, AnUnchangedStatusLineIsNotReadAgain) {
    ReportWorld world;
    world.writeStatusLine(R"({"api": 1})");
    const auto stamp = std::filesystem::last_write_time(world.statusLine());
    const Request request{world.execution, localClaude, {}};
    ASSERT_TRUE(world.reportOf(request).has_value());
    world.writeStatusLine(R"({"api": 2})");
    std::filesystem::last_write_time(world.statusLine(), stamp);
    EXPECT_EQ(world.reportOf(request)->apiDuration, std::chrono::seconds(1));
    EXPECT_EQ(world.statusLines.size(), 1u);

    world.launcher->reports({});
    world.reportOf(request);
    EXPECT_EQ(world.statusLines.size(), 2u) << "a file the last call did not consult is read afresh";
}

TEST(SessionLauncherReports, ReadsAStatusLineOfAtMost256KiB) {
    ReportWorld world;
    const Request request{world.execution, localClaude, {}};
    world.writeStatusLine(std::string(262'144, ' '));
    world.reportOf(request);
    world.writeStatusLine(std::string(262'145, ' '));
    world.reportOf(request);
    ASSERT_EQ(world.statusLines.size(), 2u);
    EXPECT_EQ(world.statusLines[0].size(), 262'144u);
    EXPECT_TRUE(world.statusLines[1].empty());
}

TEST(SessionLauncherReports, AStatusLineWinsOverTheTranscripts) {
    ReportWorld world;
    const auto key = world.transcript(ProviderID::claude, "s1", 1'700'000'100);
    const Request request{world.execution, localClaude, {key}};
    EXPECT_EQ(world.reportOf(request)->source, SessionReport::Source::transcript);
    world.writeStatusLine(R"({"api": 1})");
    EXPECT_EQ(world.reportOf(request)->source, SessionReport::Source::statusLine);
    EXPECT_EQ(world.transcriptsRead.size(), 1u);

    // The status line made the key's path unnecessary, so it was dropped: a moved transcript is found.
    const auto moved = world.folder / "moved.jsonl";
    std::filesystem::rename(world.folder / "s1.jsonl", moved);
    world.add(ProviderID::claude, "s1", [&](DiscoveredSession& session) { session.transcript = moved; });
    std::filesystem::remove(world.statusLine());
    world.reportOf(request);
    EXPECT_EQ(world.transcriptsRead.back(), moved);
}

TEST(SessionLauncherReports, TheNewestTranscriptReportWinsAndCarriesNoEvidence) {
    ReportWorld world;
    const auto older = world.transcript(ProviderID::codex, "t1", 1'700'000'100, 1);
    const auto newer = world.transcript(ProviderID::codex, "t2", 1'700'000'200, 2);
    const auto tied = world.transcript(ProviderID::codex, "t3", 1'700'000'200, 3);
    const auto provisional = SessionKey::launch(world.execution, std::nullopt);
    const Request request{world.execution, localCodex, {provisional, older, newer, tied}};
    const auto report = world.reportOf(request);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->costUSD, 2) << "of two reports observed at the same time, the earlier key's";
    EXPECT_EQ(world.transcriptsRead.size(), 3u);
    EXPECT_EQ(world.reportOf(request)->planEvidence, std::nullopt);
    EXPECT_EQ(world.transcriptsRead.size(), 3u) << "unchanged transcripts are not read again";

    EXPECT_EQ(world.reportOf({world.execution, localCodex, {tied, newer}})->costUSD, 3);
}

// Many sessions' status lines under a launcher that watches the launches folder, with every
// metadata question of its file system counted.
struct WatchedReportWorld : ReportWorld {
    static constexpr std::size_t sessions = 200;
    std::shared_ptr<InstrumentedFileSystem> files = std::make_shared<InstrumentedFileSystem>();
    std::vector<Request> requests;

    explicit WatchedReportWorld(std::shared_ptr<FileSystemWatching> watcher) {
        SessionLauncherOptions options;
        options.launchesWatcher = std::move(watcher);
        options.launches = hosting->launches;
        auto runner = std::make_shared<Runner>();
        runner->world = this;
        launcher = SessionLauncher::make(registry, hosting, nullptr, store, LaunchSettings{}, clock, inspector, runner,
                                         files, options);
        std::filesystem::create_directories(hosting->launches);
        for (std::size_t index = 0; index < sessions; ++index) {
            requests.push_back({ExecutionID::random(), localClaude, {}});
            if (index % 2 == 0) write(index, R"({"api": 1})");
        }
    }
    std::filesystem::path statusLineOf(std::size_t index) const {
        return hosting->statusLineReport(requests[index].execution);
    }
    // Half the sessions have a status line, half none yet.
    void write(std::size_t index, const std::string& text) const {
        std::filesystem::create_directories(statusLineOf(index).parent_path());
        std::ofstream(statusLineOf(index), std::ios::trunc) << text;
        // A stamp of its own even within one clock tick.
        std::filesystem::last_write_time(statusLineOf(index),
                                         std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++stamps));
    }
    mutable int stamps = 0;
    // One survey's reports, and how many files it looked at.
    std::pair<std::unordered_map<ExecutionID, SessionReport>, std::size_t> survey() const {
        const std::size_t before = files->metadataAsked().size();
        auto reports = launcher->reports(requests);
        return {std::move(reports), files->metadataAsked().size() - before};
    }
    std::optional<Duration> apiOf(std::size_t index) const {
        auto [reports, looked] = survey();
        auto found = reports.find(requests[index].execution);
        return found == reports.end() ? std::nullopt : std::optional(found->second.apiDuration);
    }
    // Past the surveys during which the watch is still being set up.
    void settle() const {
        for (int take = 0; take <= StatusLineChanges::untrustedTakes; ++take) survey();
    }
};

TEST(SessionLauncherReports, IdleSessionsStatusLinesAreNotLookedAtEachTimeAndAChangeIsStillSeen) {
    auto watcher = std::make_shared<ScriptedWatcher>();
    WatchedReportWorld world(watcher);
    EXPECT_EQ(world.survey().second, WatchedReportWorld::sessions) << "before the watch is set up, every file is looked at";
    ASSERT_TRUE(watcher->waitForWatches(1));
    EXPECT_EQ(watcher->roots(0), std::vector<std::filesystem::path>{world.hosting->launches});
    world.settle();
    for (int pass = 0; pass < 3; ++pass) {
        const auto [reports, looked] = world.survey();
        EXPECT_EQ(reports.size(), WatchedReportWorld::sessions / 2);
        EXPECT_LE(looked, SessionLauncher::statusLineRechecks) << "idle, a survey looks at a few files, whatever their number";
    }

    // A line that changes, and one that appears where there was none.
    world.write(10, R"({"api": 7})");
    world.write(11, R"({"api": 8})");
    watcher->deliver({world.statusLineOf(10), world.statusLineOf(11)});
    EXPECT_TRUE(eventually([&] { return world.apiOf(10) == std::chrono::seconds(7) && world.apiOf(11) == std::chrono::seconds(8); }));
    EXPECT_LE(world.survey().second, SessionLauncher::statusLineRechecks);

    // A watch that lost events vouches for nothing until the next take.
    watcher->deliver({world.hosting->launches}, FileChangeFlags::mustRescan);
    EXPECT_TRUE(eventually([&] { return world.survey().second == WatchedReportWorld::sessions; }));
    EXPECT_LE(world.survey().second, SessionLauncher::statusLineRechecks);

    // A failed watch: every file every time.
    watcher->yield(FileWatchFailed{"inotify_init1 failed"});
    EXPECT_TRUE(eventually([&] { return world.survey().second == WatchedReportWorld::sessions; }));
    EXPECT_EQ(world.survey().second, WatchedReportWorld::sessions);
}

TEST(SessionLauncherReports, AChangeTheWatchMissedIsSeenWithinARoundOfRechecks) {
    auto watcher = std::make_shared<ScriptedWatcher>();
    WatchedReportWorld world(watcher);
    world.survey();
    ASSERT_TRUE(watcher->waitForWatches(1));
    world.settle();
    world.write(20, R"({"api": 5})");
    const std::size_t round =
        (WatchedReportWorld::sessions + SessionLauncher::statusLineRechecks - 1) / SessionLauncher::statusLineRechecks;
    std::size_t surveys = 0;
    while (world.apiOf(20) != std::chrono::seconds(5) && surveys < round) ++surveys;
    EXPECT_LT(surveys, round) << "no event came, and the rechecks never reached the file";
}

TEST(SessionLauncherReports, AStatusLineWrittenUnderTheRealWatcherIsSeen) {
    WatchedReportWorld world(std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(20)));
    world.settle();
    EXPECT_LE(world.survey().second, SessionLauncher::statusLineRechecks);
    world.write(30, R"({"api": 9})");
    world.write(31, R"({"api": 3})");
    EXPECT_TRUE(eventually([&] { return world.apiOf(30) == std::chrono::seconds(9) && world.apiOf(31) == std::chrono::seconds(3); }));
}

TEST(SessionLauncherReports, TheLastReportsHoldWhileNoStatusLineChangesAndACallerThatAsksAgainSeesEachChange) {
    auto watcher = std::make_shared<ScriptedWatcher>();
    WatchedReportWorld world(watcher);
    // As the runner asks while its requests stay the same: the last answer, unless it no longer holds.
    std::unordered_map<ExecutionID, SessionReport> answer = world.survey().first;
    const auto idleSurvey = [&] {
        if (!world.launcher->reportsStillHold()) answer = world.survey().first;
    };
    const auto apiOf = [&](std::size_t index) -> std::optional<Duration> {
        auto found = answer.find(world.requests[index].execution);
        return found == answer.end() ? std::nullopt : std::optional(found->second.apiDuration);
    };
    ASSERT_TRUE(watcher->waitForWatches(1));
    EXPECT_FALSE(world.launcher->reportsStillHold()) << "a watch still being set up vouches for nothing";
    world.settle();
    answer = world.survey().first;
    for (int pass = 0; pass < 3; ++pass) {
        const std::size_t before = world.files->metadataAsked().size();
        EXPECT_TRUE(world.launcher->reportsStillHold());
        EXPECT_LE(world.files->metadataAsked().size() - before, SessionLauncher::statusLineRechecks);
    }

    world.write(10, R"({"api": 7})");
    watcher->deliver({world.statusLineOf(10)});
    EXPECT_TRUE(eventually([&] {
        idleSurvey();
        return apiOf(10) == std::chrono::seconds(7);
    }));
    EXPECT_TRUE(world.launcher->reportsStillHold()) << "told once, the change is not told again";

    // A change the watch missed is found by the files looked at in turn, and read by the next call.
    world.write(20, R"({"api": 5})");
    const std::size_t round =
        (WatchedReportWorld::sessions + SessionLauncher::statusLineRechecks - 1) / SessionLauncher::statusLineRechecks;
    std::size_t surveys = 0;
    while (apiOf(20) != std::chrono::seconds(5) && surveys <= round) {
        idleSurvey();
        ++surveys;
    }
    EXPECT_LE(surveys, round) << "no event came, and the rechecks never reached the file";

    watcher->deliver({world.hosting->launches}, FileChangeFlags::mustRescan);
    EXPECT_TRUE(eventually([&] { return !world.launcher->reportsStillHold(); })) << "a watch that lost events";
}

TEST(SessionLauncherReports, AnAnswerReadFromATranscriptIsNeverTakenAsStillHolding) {
    auto watcher = std::make_shared<ScriptedWatcher>();
    WatchedReportWorld world(watcher);
    const SessionKey key = world.transcript(ProviderID::claude, "t1", 1'700'000'000, 1);
    world.requests.push_back({ExecutionID::random(), localClaude, {key}});
    world.survey();
    ASSERT_TRUE(watcher->waitForWatches(1));
    world.settle();
    EXPECT_FALSE(world.launcher->reportsStillHold()) << "a transcript can change with no status line changing";
}

TEST(SessionLauncherReports, AMachinesExecutionGetsNoReportButKeepsItsBaseline) {
    ReportWorld world;
    world.evidenceAfter(R"({"api": 1})");
    EXPECT_TRUE(world.launcher->reports({{world.execution, {machine("m1"), ProviderID::claude}, {}}}).empty());
    EXPECT_NE(world.evidenceAfter(R"({"api": 2, "limits": true})"), std::nullopt);
}

}  // namespace
}  // namespace kestrow::testing
