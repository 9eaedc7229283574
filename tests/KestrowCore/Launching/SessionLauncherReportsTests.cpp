#include "KestrowCore/Launching/SessionLauncher.h"

#include "KestrowBase/Json.h"
#include "tests/KestrowCore/Launching/LauncherWorld.h"
#include "tests/support/LocalProviders.h"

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

TEST(SessionLauncherReports, AMachinesExecutionGetsNoReportButKeepsItsBaseline) {
    ReportWorld world;
    world.evidenceAfter(R"({"api": 1})");
    EXPECT_TRUE(world.launcher->reports({{world.execution, {machine("m1"), ProviderID::claude}, {}}}).empty());
    EXPECT_NE(world.evidenceAfter(R"({"api": 2, "limits": true})"), std::nullopt);
}

}  // namespace
}  // namespace kestrow::testing
