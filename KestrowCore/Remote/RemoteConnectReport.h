#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Remote/RemoteFileTools.h"
#include "KestrowCore/Remote/RemoteHostedSession.h"
#include "KestrowCore/Remote/RemoteIdentity.h"
#include "KestrowCore/Remote/RemoteTmuxVersion.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// What one run of the connect script found on a machine, read from its tab-separated records
// (key first; a value that held a tab, a line feed or a carriage return, or began with "b64:",
// comes as "b64:" and base64) ending with the record "end". Only an answer without its start
// mark or its final "end" is refused; every other defect gives the field's default. Nothing here
// logs: the captured login environment may hold secrets.
struct RemoteConnectReport {
    struct System {
        enum class Kind { linux, darwin, unsupported };
        Kind kind = Kind::unsupported;
        // The name reported, for unsupported (possibly empty).
        std::string name{};
        bool operator==(const System&) const = default;
    };
    enum class Userland { gnu, bsd, busybox, unknown };
    enum class StatDialect { gnu, bsd, unknown };
    enum class AwkKind { gawk, mawk, bsd, busybox, unknown };
    struct RuntimeState {
        enum class Kind { ready, lookedOnly, failed };
        Kind kind = Kind::failed;
        std::string reason{};
        bool operator==(const RuntimeState&) const = default;
    };
    enum class EnvironmentSource { interactiveLogin, login, none };
    struct HostedState {
        enum class Kind { listed, noServer, noTmux, failed };
        Kind kind = Kind::failed;
        std::string reason{};
        bool operator==(const HostedState&) const = default;
    };
    enum class SystemdRun { works, fails, notAsked };
    struct WrapperTools {
        std::optional<std::string> env{};
        std::optional<std::string> sed{};
        std::optional<std::string> rm{};
        bool operator==(const WrapperTools&) const = default;
    };

    // What Codex answered when asked about its background service: its exit status (none when
    // the status could not be read) and what it printed.
    struct CodexAppServerAnswer {
        std::optional<std::int64_t> exitStatus{};
        Bytes output{};
        bool operator==(const CodexAppServerAnswer&) const = default;
    };

    // "the connect script did not start" / "the connect script stopped before it finished".
    class ParseError : public std::exception {
    public:
        enum class Kind { noStartMark, incomplete };
        explicit ParseError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        const char* what() const noexcept override;
        bool operator==(const ParseError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    System system{};
    std::optional<std::string> systemName{};
    Userland userland = Userland::unknown;
    std::optional<RemoteIdentity> identity{};
    std::optional<std::string> pidNamespace{};
    std::optional<std::int64_t> bootTime{};
    std::optional<std::int64_t> clockTicks{};
    std::optional<std::int64_t> now{};
    std::optional<std::string> home{};
    std::optional<std::string> shell{};
    std::optional<std::string> user{};
    AwkKind awk = AwkKind::unknown;
    std::optional<std::string> awkPath{};
    std::optional<std::string> awkVersion{};
    StatDialect stat = StatDialect::unknown;
    WrapperTools wrapperTools{};
    std::optional<bool> killUserProcesses{};
    std::optional<bool> linger{};
    std::optional<SystemdRun> systemdRun{};
    std::optional<std::string> runtimeFolder{};
    RuntimeState runtimeState{};
    std::map<std::string, std::string> environment{};
    EnvironmentSource environmentSource = EnvironmentSource::none;
    std::map<std::string, std::string> toolPaths{};
    std::optional<bool> hasTmux256colorTerminfo{};
    std::optional<std::string> tmuxVersion{};
    HostedState hostedState{};
    std::vector<RemoteHostedSession> hosted{};
    std::optional<RemoteFileTools> fileTools{};
    std::optional<std::int64_t> stagingFilesRemoved{};
    std::vector<std::string> stagingFilesKept{};
    std::optional<std::int64_t> maxSessions{};
    // Only when the script asked (it asks only when told to, and never while looking).
    std::optional<CodexAppServerAnswer> codexAppServer{};

    // Reads one run's output; throws ParseError.
    static RemoteConnectReport read(const Bytes& output, std::string_view startMark, std::string_view environmentOpening,
                                    std::string_view environmentClosing);
    // The complete lines of an answer (a last line without its line feed is none), empty lines
    // skipped, each split at every tab.
    static std::vector<std::vector<Bytes>> records(const Bytes& answer);
    // The variables one login shell printed between the markers (NUL-separated); none when its
    // status is neither "0" nor "-", a marker is missing, or nothing was read.
    static std::optional<std::map<std::string, std::string>> capturedEnvironment(const std::optional<Bytes>& output,
                                                                                 const std::optional<std::string>& status,
                                                                                 std::string_view opening,
                                                                                 std::string_view closing);

    std::optional<RemoteTmuxVersion> tmuxRelease() const;
    bool isRuntimeFolderTerminalSafe() const;
    // The machine's clock minus the given date, in seconds; none without "now".
    std::optional<double> clockSkew(Date relativeTo) const;

    bool operator==(const RemoteConnectReport&) const = default;
};

}  // namespace kestrow
