#pragma once

#include "KestrowCore/Remote/SSHTransport.h"
#include "tests/support/TempDir.h"

#include <sys/types.h>

struct passwd;

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {

// Another computer for remote tests: Debian's sshd started for this test alone on 127.0.0.1 at a
// free port, in a mount namespace of its own (a tmpfs on /run for its privilege-separation
// folder, a machine id of its own over /etc/machine-id, so it is another computer, and its own
// configuration over /etc/ssh/sshd_config, where the machine's readers look for it), with a
// host key and a client key made for the run, key-only login to the account "kestrow-test"
// (which scripts/setup makes), and per-run XDG_CACHE_HOME, CLAUDE_CONFIG_DIR, CODEX_HOME and
// TMUX_TMPDIR in every session, so parallel tests share no runtime folder and no tmux server of
// the account's. Stand-ins for claude and codex are
// first on the account's login PATH, in ~/.local/bin.
//
// The client's configuration (the alias "machine", the port, the key, the known host) comes
// through a wrapper program given as SSHTransport::executable, so the person's own ssh
// configuration is never read.
//
// Without root nothing can be started: tests call unavailable() first and skip with its reason.
class TestMachine {
public:
    static constexpr const char* user = "kestrow-test";
    static constexpr const char* alias = "machine";

    // A network namespace for the sshd and its address there (see NetworkFault).
    struct Network {
        std::string namespaceName;
        std::string address;
    };

    struct Options {
        // The sshd's MaxSessions; its own default (10) when none.
        std::optional<int> maxSessions{};
        // The sshd's MaxStartups: more connections may wait for their login at once than its
        // default lets through (10, then a random 30 % dropped).
        std::optional<int> maxStartups{};
        // A passphrase for the client key (a key ssh cannot use without a person).
        std::optional<std::string> passphrase{};
        // Behind a network of the test's own instead of on 127.0.0.1.
        std::optional<Network> network{};
        // The port the sshd tries first, in place of a free one (a test holding it sees another taken).
        std::optional<int> port{};
        // The search path of every session there, in place of sshd's own.
        std::optional<std::string> searchPath{};
    };

    // Why remote tests cannot run here, or none. As root, a missing account or program is no
    // reason to skip: the constructor then fails the test with what is missing.
    static std::optional<std::string> unavailable();

    explicit TestMachine(Options options);
    TestMachine() : TestMachine(Options{}) {}
    // Ends every connection the sshd accepted, then the sshd.
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // The wrapper around /usr/bin/ssh carrying the client configuration.
    const std::filesystem::path& ssh() const { return ssh_; }
    std::string destination() const { return alias; }
    int port() const { return port_; }
    const std::string& address() const { return address_; }
    // A private folder for the control sockets of this run.
    std::filesystem::path controlDirectory() const { return folder_ / "control"; }
    const std::string& machineID() const { return machineID_; }
    // The per-run folders the sessions get.
    std::filesystem::path cacheHome() const { return folder_ / "cache"; }
    // The sessions' TMUX_TMPDIR: the account's tmux servers of this run lie below it.
    std::filesystem::path tmuxFolder() const { return folder_ / "tmux"; }
    std::filesystem::path folder() const { return folder_; }
    SSHTransport transport() const;

    // The sshd processes serving the connections it accepted (each connection's monitor and the
    // session process below it): stopping them freezes every link to the machine without closing
    // one, killing them cuts them.
    std::vector<pid_t> connectionProcesses() const;
    // Holds the sshd and every connection it accepted stopped (SIGSTOP), as a link that hangs: a
    // new connection is taken in by the kernel and then hears nothing. stop() ends them still.
    void freeze();
    // Ends the sshd and every connection it holds: the machine is gone.
    void stop();
    // After stop(): the sshd comes back on the same address and port, as after an outage.
    void start();

private:
    void makeAgents(const passwd& account);
    void makeKeys(const Options& options);
    void writeServerConfig(const Options& options);
    void writeClientConfig();
    bool startServer();

    TempDir temp_{"kst"};
    std::filesystem::path folder_;
    std::filesystem::path ssh_;
    std::string machineID_;
    int port_ = 0;
    std::string address_ = "127.0.0.1";
    std::optional<std::string> networkNamespace_{};
    // The account's ~/.local/bin, over which the machine's agents are bound.
    std::filesystem::path agentsFolder_;
    pid_t server_ = -1;
};

}  // namespace kestrow::testing
