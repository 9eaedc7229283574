/*
 * Lets the mirror sync against files on this computer: a temp folder plays the machine's disk, and
 * a runner that hands each script to a local shell plays the link to it. A test connects the
 * mirror with a session, writes files under the remote folder, lists them, waits for the sync and
 * reads the copies back through the mirror. Every session shares the one runner, so a failure rule
 * set after connecting applies to the runs that follow.
 */
#pragma once

#include "KestrowCore/Mirror/Mirror.h"

#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <span>

namespace kestrow::testing {

// A local dash for every lease, failing the runs it is told to fail before running them.
class FailingShell final : public RemoteRunning, public std::enable_shared_from_this<FailingShell> {
public:
    explicit FailingShell(std::vector<std::string> shell = {"dash"}) : shell_(std::move(shell)) {}
    // Given the zero-based number of the run; while empty, no run is failed. A rule of `run == 0`
    // fails the first run alone.
    std::function<bool(int run)> fails;
    std::atomic<int> runs{0};

    using RemoteRunning::run;
    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                        std::shared_ptr<OutputPace> pace, std::shared_ptr<OutputPace> other) override {
        // Counted before the failure check, so failed runs are in the total too. A test can then
        // tell a halted sync, which starts no run, from one that keeps failing.
        const int run = runs++;
        if (fails && fails(run)) throw RemoteError::timedOut(timeout);
        return shell_.run(script, timeout, outputLimit, std::move(pace), std::move(other));
    }
    // The output goes to the reader in pieces of 1 to 4,096 bytes, cut at points of a fixed seed,
    // as a link hands it over.
    RemoteRunResult runStreaming(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                                 std::shared_ptr<OutputPace> pace, const OutputSink& reader) override {
        // Going through run() gives streamed scripts the same count and the same failures as the
        // others.
        RemoteRunResult result = run(script, timeout, outputLimit, std::move(pace), nullptr);
        std::minstd_rand cuts(static_cast<std::uint32_t>(runs.load()));
        for (std::size_t at = 0; at < result.output.size();) {
            // A draw of 4,000 with 5 bytes left gives a piece of 5, so the last piece never
            // reaches past the output.
            const std::size_t size = std::min<std::size_t>(1 + cuts() % 4096, result.output.size() - at);
            if (!reader(std::span<const std::uint8_t>(result.output).subspan(at, size))) {
                result.isTruncated = true;
                break;
            }
            at += size;
        }
        // The reader has had these bytes already; left here, they would be handed over a second
        // time.
        result.output.clear();
        return result;
    }
    std::shared_ptr<RemoteChannel> open(const RemoteScript& script) override { return shell_.open(script); }
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind) const override {
        // Each lease is this same object, so the failure rule and the count cover them all. It
        // must be owned by a shared_ptr, or shared_from_this throws.
        return std::const_pointer_cast<FailingShell>(shared_from_this());
    }
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return nullptr; }

private:
    LocalShellRunner shell_;
};

// A machine whose "remote" files are files here, its scripts run by a local dash.
struct LocalMachine {
    // Declared first because the members below build their paths from it, and so destroyed last.
    TempDir dir{"mirror-sync"};
    std::filesystem::path remote = dir.makeFolder("remote/.claude/projects/p");
    std::shared_ptr<FailingShell> shell;

    explicit LocalMachine(std::vector<std::string> login = {"dash"}) : shell(std::make_shared<FailingShell>(std::move(login))) {}
    std::shared_ptr<Mirror> mirror = Mirror::make(*MachineID::fromRawValue("m1"), dir / "machines/m1", Mirror::Tuning::standard(),
                                                  std::make_shared<ManualContinuousClock>());

    MirrorSession session() const {
        MirrorSession session;
        session.remote = shell;
        session.report.runtimeFolder = dir.makeFolder("runtime").string();
        session.report.stat = RemoteConnectReport::StatDialect::gnu;
        session.roots = {{ProviderID::claude, (dir / "remote/.claude").string(),
                          {{"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly}}}};
        return session;
    }
    void list(const std::filesystem::path& file) const {
        const auto stat = statOf(file);
        // On failure this leaves only the helper; the calling test runs on.
        ASSERT_TRUE(stat);
        mirror->noteListing(file.string(), *stat);
    }
    static std::optional<MirrorState::Stat> statOf(const std::filesystem::path& file) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) return std::nullopt;
        // Times are cut to whole seconds: two writes within one second that keep inode and size
        // give equal stats.
        return MirrorState::Stat{status.st_ino, status.st_size, static_cast<double>(status.st_mtim.tv_sec)};
    }
    // The file record a watch tick carries for a file here.
    static RemoteWatchChange record(const std::filesystem::path& file) {
        const auto stat = statOf(file);
        return RemoteWatchChange::set(RemoteWatchSection::file, file.string(),
                                      stat ? fmt::format("{} {} {}", stat->inode, stat->size, static_cast<std::int64_t>(stat->modified))
                                           : std::string("unreadable"));
    }
    std::string copied(const std::filesystem::path& file) const {
        // Asks the mirror by the file's remote path, so the answer is the mirror's and not a
        // direct read of the original.
        return stringOf(mirror->fileSystem()->read(file));
    }
};

}  // namespace kestrow::testing
