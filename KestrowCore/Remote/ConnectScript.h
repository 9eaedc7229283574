#pragma once

#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowModel/RemoteScript.h"
#include "KestrowModel/RemoteStagingFile.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The one script that learns, in a single round trip, what a machine is and offers: system,
// identity, userland tools, clock, sshd session limit, logind, a private runtime folder, the
// login environment, where tmux, the agents and git are, and which of our tmux sessions still
// run there; on the way it removes stale partial files and staged saves. Its answer is read by
// report() (RemoteConnectReport).
//
// The login shells that capture the environment are always bounded by a 5 s watchdog and
// captured through a pipe, with or without a runtime folder, so a hanging start-up file cannot
// eat the whole connect.
struct ConnectScript {
    struct Reach {
        enum class Kind { connect, lookOnly };
        Kind kind = Kind::lookOnly;
        // The identity the machine must show, for connect.
        std::string expecting{};
        // Connecting to a stored machine: the script stops at a different identity.
        static Reach connect(std::string expecting) { return {Kind::connect, std::move(expecting)}; }
        // Vetting a machine being added: nothing is made or removed there.
        static Reach lookOnly() { return {Kind::lookOnly, {}}; }
        bool operator==(const Reach&) const = default;
    };

    // "<id> is not 12 lowercase hex characters".
    class Refusal : public std::exception {
    public:
        explicit Refusal(std::string installID);
        const std::string& installID() const { return installID_; }
        const char* what() const noexcept override { return description_.c_str(); }
        bool operator==(const Refusal& other) const { return installID_ == other.installID_; }

    private:
        std::string installID_;
        std::string description_;
    };

    RemoteScript script{};
    std::string environmentOpening{};
    std::string environmentClosing{};

    // With `asksCodexAppServer`, a connect asks Codex there (`codexExecutable`, the person's
    // choice, else the one found) whether its background service runs; start-up passes false.
    // Throws Refusal.
    static ConnectScript make(const std::string& installID, const std::optional<std::string>& codexExecutable,
                              bool asksCodexAppServer, const Reach& reach,
                              const std::vector<RemoteStagingFile>& stagingFiles, const std::string& sshdConfig);

    // Throws RemoteConnectReport::ParseError.
    RemoteConnectReport report(const Bytes& output) const;

    bool operator==(const ConnectScript&) const = default;
};

}  // namespace kestrow
