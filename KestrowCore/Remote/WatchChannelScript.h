#pragma once

#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteWatchPattern.h"
#include "KestrowModel/RemoteScript.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The long-running shell and awk program that reports a machine's transcripts, registers,
// launch pid files, tmux panes, agent processes, Codex's open files and (live only) the watched
// folders and files, tick by tick and as changes only, in the watch records that
// RemoteWatchRecordParser reads. A shell layer prints a raw snapshot every tick; an awk diff
// program at the end of its pipe remembers what it said and prints only what changed.
struct WatchChannelScript {
    // How processes and open files are read: the proc file system, or ps and lsof.
    enum class ProcessDialect { linux, darwin };

    class Refusal : public std::exception {
    public:
        enum class Kind { pattern, linuxNeedsGNUFind, unknownStat, interval };
        // The payload is the whole message.
        static Refusal pattern(std::string message);
        static Refusal linuxNeedsGNUFind();
        static Refusal unknownStat();
        static Refusal interval();
        Kind kind() const { return kind_; }
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }
        bool operator==(const Refusal& other) const { return kind_ == other.kind_ && description_ == other.description_; }

    private:
        Refusal(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
        Kind kind_;
        std::string description_;
    };

    struct Parameters {
        ProcessDialect processes = ProcessDialect::linux;
        bool findIsGNU = true;
        RemoteConnectReport::StatDialect stat = RemoteConnectReport::StatDialect::gnu;
        // The awk to run (a path or a name on the machine's PATH).
        std::string awk = "awk";
        // Use mawk instead when the machine has it.
        bool prefersMawk = true;
        std::optional<std::string> tmux{};
        // The application's runtime folder on the machine; empty when unknown.
        std::string runtimeFolder{};
        std::vector<RemoteWatchPattern> patterns{};
        // Claude Code's transcript folder ("<root>/projects").
        std::optional<std::string> transcripts{};
        // How many levels below that folder a transcript lies.
        int transcriptDepth = 2;
        // Codex's rollout folder and its thread-writer lock folder.
        std::optional<std::string> codexSessions{};
        std::optional<std::string> codexLocks{};
        // The tick, in seconds.
        double interval = 2;
        // Ticks between full listings of the transcript roots.
        int fullListingEvery = 15;
        std::string procRoot = "/proc";
        // The first generation of this run's watch lists: older lists are another run's.
        std::uint64_t listsSince = 0;

        bool operator==(const Parameters&) const = default;
    };

    RemoteScript script{};
    // Prints one tick (never full, without the watched folders and files) and ends.
    bool isOnce = false;

    // Throws Refusal for parameters the script cannot serve.
    static WatchChannelScript make(const Parameters& parameters, bool once, std::string startMark);

    static std::string_view rawValue(ProcessDialect dialect);
    static std::optional<ProcessDialect> processDialectOf(std::string_view raw);

    bool operator==(const WatchChannelScript&) const = default;

    // The Codex folders' stand-in when the machine has no Codex: no descriptor can match it.
    static constexpr std::string_view noCodexFolder = "/nonexistent/kestrow-no-codex";
};

}  // namespace kestrow
