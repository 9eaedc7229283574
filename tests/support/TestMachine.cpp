/*
 * Runs a private sshd as a child process and writes the keys and configuration for both ends of
 * the connection. The constructor prepares the folders, agents and keys, then writes the server's
 * configuration and starts it until a port works, and only then writes the client's files, which
 * carry that port. The pid in server_ is the shared state: it is negative while no sshd runs, and
 * freezing, stopping, restarting and listing connections all depend on it. Problems during setup
 * are recorded as test failures instead of being thrown by this code.
 */
#include "tests/support/TestMachine.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/ChildSpawn.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace kestrow::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The constructor checks each of these for execute permission and reports each missing one, so a
// single run shows the whole list.
const char* const machinePrograms[] = {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/bin/unshare",
                                       "/usr/bin/dash",  "/usr/bin/bash", "/usr/bin/busybox",   "/usr/bin/git",
                                       "/usr/bin/tmux",  "/usr/bin/gzip", "/usr/bin/mawk",      "/usr/bin/gawk"};

// The first element is the program and the rest are its arguments, so argv must not be empty.
CommandResult runProgram(const std::vector<std::string>& argv) {
    Command command;
    command.executable = argv.front();
    command.arguments.assign(argv.begin() + 1, argv.end());
    command.timeout = 60s;
    command.outputLimit = 1 << 20;
    command.inheritsEnvironment = true;
    return SystemCommandRunner(200ms).run(command);
}

void runOrFail(const std::vector<std::string>& argv) {
    const CommandResult result = runProgram(argv);
    if (result.exitStatus != 0) ADD_FAILURE() << argv.front() << " failed: " << result.errorText();
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the mode is set. Setting the mode explicitly also makes it independent of the umask.
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

// Binds to port 0 on loopback, which makes the kernel choose a free port, and reads the choice
// back. The socket closes on return, so the port is free again for the sshd but is not reserved.
// Returns 0 when the bind or the lookup fails.
int freePort() {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// The processes whose parent is `parent` (the sshd's connections).
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the all-digit names under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = testing::fileText(entry.path() / "stat");
        } catch (const std::exception&) {
            continue;  // The process ended between the listing and the read (ESRCH).
        }
        // The command name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the last one is searched for. In "42 (a) b) S 7 ..." the text from close
        // + 2 is "S 7 ...", which gives state S and parent 7.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// Sixteen random bytes become 32 hex digits, the form of a machine id; %02x keeps leading zeros,
// so byte 10 gives "0a".
std::string randomHex() {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(random.get())));
        hex += digits;
    }
    return hex;
}

}  // namespace

std::optional<std::string> TestMachine::unavailable() {
    if (::geteuid() != 0) {
        return std::string("the test machine needs root (its own sshd in a mount namespace); run the tests as root");
    }
    return std::nullopt;
}

TestMachine::TestMachine(Options options) : folder_(temp_.path()) {
    if (options.network) {
        address_ = options.network->address;
        networkNamespace_ = options.network->namespaceName;
    }
    for (const char* program : machinePrograms) {
        if (::access(program, X_OK) != 0) ADD_FAILURE() << program << " is missing; run scripts/setup";
    }
    const passwd* account = ::getpwnam(user);
    if (!account) {
        ADD_FAILURE() << "the account " << user << " is missing; run scripts/setup as root";
        // server_ is still -1 here, so the destructor's stop() has nothing to do.
        return;
    }
    // mkdtemp made the folder with mode 0700; the account must be able to pass through it to reach
    // its own folders and the agents.
    fs::permissions(folder_, fs::perms(0755));
    // These are private to the account the sessions run as, hence the chown; the control folder
    // below stays with the user running the test, whose ssh client uses it.
    for (const char* own : {"cache", "claude", "codex", "tmux"}) {
        fs::create_directory(folder_ / own);
        fs::permissions(folder_ / own, fs::perms(0700));
        if (::chown((folder_ / own).c_str(), account->pw_uid, account->pw_gid) != 0) ADD_FAILURE() << "chown failed";
    }
    fs::create_directory(controlDirectory());
    fs::permissions(controlDirectory(), fs::perms(0700));
    makeAgents(*account);
    machineID_ = randomHex();
    writeFile(folder_ / "machine-id", machineID_ + "\n", fs::perms(0444));
    makeKeys(options);
    // Another process may take the port between the look and the sshd's bind: then try another.
    for (int attempt = 0; attempt < 5 && server_ < 0; ++attempt) {
        // A requested port is used for the first attempt only. The configuration is rewritten each
        // time because it contains the port.
        port_ = attempt == 0 && options.port ? *options.port : freePort();
        writeServerConfig(options);
        startServer();
    }
    if (server_ < 0) {
        ADD_FAILURE() << "the test machine's sshd did not start: " << testing::fileText(folder_ / "sshd.log");
        return;
    }
    // Must follow a successful start, as port_ may change with every attempt until then.
    writeClientConfig();
}

// What the account's sessions left running (the tmux servers they started, which outlive the
// sshd) names the machine's folder, and goes with it.
TestMachine::~TestMachine() { stop(); }

// Stand-ins for the agents' programs, answering the version question as the pinned ones do,
// where an account's own installs go: Debian's ~/.profile puts ~/.local/bin first on a login
// shell's PATH when it exists. The folder is this run's, bound there in the sshd's namespace, so
// parallel machines each have their own.
void TestMachine::makeAgents(const passwd& account) {
    fs::create_directory(folder_ / "agents");
    fs::copy_file(fs::path(KESTROW_FIXTURES_DIR) / "launching" / "fake-claude.sh", folder_ / "agents" / "claude");
    fs::permissions(folder_ / "agents" / "claude", fs::perms(0755));
    writeFile(folder_ / "agents" / "codex",
              "#!/bin/sh\n"
              "case \"$1\" in --version) echo 'codex-cli 0.177.3'; exit 0 ;; esac\n"
              "echo 'this codex only answers --version' >&2\n"
              "exit 2\n",
              fs::perms(0755));
    // startServer() binds the run's agents over this folder, and a bind mount needs its target to
    // exist, so it is made here on the real file system.
    agentsFolder_ = fs::path(account.pw_dir) / ".local" / "bin";
    std::error_code ignored;  // Another machine of a parallel test may make it at the same time.
    fs::create_directories(agentsFolder_, ignored);
    for (const fs::path& made : {agentsFolder_.parent_path(), agentsFolder_}) {
        // The folders may just have been created by root, so they are handed to the account that
        // owns the home.
        if (::chown(made.c_str(), account.pw_uid, account.pw_gid) != 0) ADD_FAILURE() << "chown failed";
    }
}

void TestMachine::makeKeys(const Options& options) {
    runOrFail({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test machine", "-f",
               (folder_ / "host_key").string()});
    runOrFail({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", options.passphrase.value_or(""), "-C", "test client",
               "-f", (folder_ / "client_key").string()});
    // The client's public key is the only one the sshd accepts.
    writeFile(folder_ / "authorized_keys", testing::fileText(folder_ / "client_key.pub"), fs::perms(0644));
}

// Needs port_ and address_ to be set. startServer() reads the resulting file twice over: as the
// sshd's -f argument and as the source bound over /etc/ssh/sshd_config.
void TestMachine::writeServerConfig(const Options& options) {
    const std::string f = folder_.string();
    std::string config = "Port " + std::to_string(port_) +
                         "\n"
                         "ListenAddress " + address_ + "\n"
                         "HostKey " + f + "/host_key\n"
                         "PidFile none\n"
                         "AuthorizedKeysFile " + f + "/authorized_keys\n"
                         "AuthenticationMethods publickey\n"
                         "PubkeyAuthentication yes\n"
                         "PasswordAuthentication no\n"
                         "KbdInteractiveAuthentication no\n"
                         "PermitRootLogin no\n"
                         "AllowUsers " + std::string(user) + "\n"
                         // The run's files lie under the world-writable /tmp.
                         "StrictModes no\n"
                         "UsePAM no\n"
                         "PrintMotd no\n"
                         "LogLevel VERBOSE\n"
                         // The account's own tmux (the person's) is the run's: its default
                         // server lies in the run's folder, not beside every other one's.
                         "SetEnv XDG_CACHE_HOME=" + f + "/cache CLAUDE_CONFIG_DIR=" + f + "/claude CODEX_HOME=" + f +
                         "/codex TMUX_TMPDIR=" + tmuxFolder().string() +
                         (options.searchPath ? " PATH=" + *options.searchPath : std::string()) + "\n";
    if (options.maxSessions) config += "MaxSessions " + std::to_string(*options.maxSessions) + "\n";
    if (options.maxStartups) config += "MaxStartups " + std::to_string(*options.maxStartups) + "\n";
    writeFile(folder_ / "sshd_config", config, fs::perms(0644));
}

void TestMachine::writeClientConfig() {
    const std::string f = folder_.string();
    const std::string hostKey = testing::fileText(folder_ / "host_key.pub");
    writeFile(folder_ / "known_hosts", "[" + address_ + "]:" + std::to_string(port_) + " " + hostKey, fs::perms(0644));
    writeFile(folder_ / "ssh_config",
              std::string("Host ") + alias + "\n  HostName " + address_ + "\n  Port " + std::to_string(port_) + "\n  User " +
                  user + "\n  IdentityFile " + f + "/client_key\n  IdentitiesOnly yes\n  UserKnownHostsFile " + f +
                  "/known_hosts\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n",
              fs::perms(0644));
    ssh_ = folder_ / "ssh";
    // With -F, ssh reads neither the user's nor the system-wide configuration. "$@" passes each
    // argument on unchanged, and exec puts ssh in the shell's place, so signals and the exit
    // status are ssh's own.
    writeFile(ssh_, "#!/bin/sh\nexec /usr/bin/ssh -F '" + f + "/ssh_config' \"$@\"\n", fs::perms(0755));
}

// On success server_ holds the sshd's pid. On failure server_ is left alone and no child remains,
// so the caller can try again.
bool TestMachine::startServer() {
    const std::string f = folder_.string();
    // The new tmpfs hides the old /run, so /run/sshd has to be made again. The steps are joined by
    // && so that sshd never starts without its mounts, and exec lets sshd keep the shell's pid,
    // which is the one waited for and signalled later. -D keeps it in the foreground and -e sends
    // its log to stderr.
    const std::string script = "mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd && mount --bind '" + f +
                               "/machine-id' /etc/machine-id && mount --bind '" + f +
                               "/sshd_config' /etc/ssh/sshd_config && mount --bind '" + f + "/agents' '" +
                               agentsFolder_.string() + "' && exec /usr/sbin/sshd -D -e -f '" + f + "/sshd_config'";
    // O_TRUNC matters on a restart: a "Server listening" line left by the previous sshd would
    // otherwise pass for the new one's.
    UniqueFd log(::open((folder_ / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::vector<std::string> arguments{"--mount", "--propagation", "private", "--", "/bin/sh", "-c", script};
    std::string program = "/usr/bin/unshare";
    if (networkNamespace_) {
        // The command becomes "ip netns exec NAME /usr/bin/unshare --mount ...", so the network
        // namespace is entered first and the mount namespace is made inside it. program must be
        // inserted before it is overwritten.
        arguments.insert(arguments.begin(), {"netns", "exec", *networkNamespace_, program});
        program = "/usr/sbin/ip";
    }
    const ChildSpawn child{program,
                           arguments,
                           {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}},
                           -1,
                           log.get(),
                           log.get(),
                           std::nullopt};
    pid_t pid = -1;
    if (child.start(pid) != 0) return false;
    // The sshd's own word that it listens, not a connection that is taken: a program that took the
    // port between the look for a free one and the sshd's bind takes connections too, while the
    // sshd ends unable to bind, and every ssh of the test would then meet that program.
    const std::string listening = "Server listening on " + address_ + " port " + std::to_string(port_) + ".";
    bool exited = false;
    // An early exit also ends the wait, so that a failed bind does not cost the full 20 seconds;
    // exited then tells the two outcomes apart.
    const bool up = eventually(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return true;
            }
            return testing::fileText(folder_ / "sshd.log").find(listening) != std::string::npos;
        },
        20s);
    if (up && !exited) {
        server_ = pid;
        return true;
    }
    // A child that exited was already reaped by the waitpid in the check, and its pid may belong
    // to another process by now, so only one still running is killed.
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return false;
}

SSHTransport TestMachine::transport() const {
    return SSHTransport{ssh_, destination(), controlDirectory(), {}};
}

std::vector<pid_t> TestMachine::connectionProcesses() const {
    std::vector<pid_t> found;
    if (server_ < 0) return found;
    // Walks down from the listening sshd, with next holding the processes still to be looked at.
    // Children are added only for a process that is itself an sshd, so nothing below a session's
    // shell is visited.
    std::vector<pid_t> next = childrenOf(server_);
    while (!next.empty()) {
        const pid_t process = next.back();
        next.pop_back();
        std::string name;
        try {
            // comm ends with a newline, which the comparison below includes.
            name = testing::fileText(fs::path("/proc") / std::to_string(process) / "comm");
        } catch (const std::exception&) {
            continue;  // it ended meanwhile
        }
        // The programs the sessions run there (shells, tmux clients) go on; only sshd is the link.
        if (name != "sshd\n") continue;
        found.push_back(process);
        for (pid_t child : childrenOf(process)) next.push_back(child);
    }
    return found;
}

void TestMachine::freeze() {
    if (server_ < 0) return;
    ::kill(server_, SIGSTOP);
    // The listener is stopped first, so it cannot accept another connection while the existing
    // ones are being collected.
    for (pid_t connection : connectionProcesses()) ::kill(connection, SIGSTOP);
}

// Does nothing when no sshd runs, so the destructor may follow an explicit stop(). The connections
// are looked up before the sshd ends, because afterwards they get another parent and childrenOf()
// would no longer find them. The final waitpid blocks until the sshd is gone.
void TestMachine::stop() {
    if (server_ < 0) return;
    // A frozen process acts on its SIGTERM only once it goes on.
    for (pid_t connection : childrenOf(server_)) {
        ::kill(connection, SIGTERM);
        ::kill(connection, SIGCONT);
    }
    ::kill(server_, SIGTERM);
    ::kill(server_, SIGCONT);
    ::waitpid(server_, nullptr, 0);
    // Marks the machine as stopped, which lets start() run again and keeps later signals from
    // reaching a reused pid.
    server_ = -1;
}

void TestMachine::start() {
    if (server_ >= 0) return;
    // Uses the port, keys and configuration already on disk, so the client's files and known host
    // entry still match.
    if (!startServer()) ADD_FAILURE() << "the test machine's sshd did not start again: " << testing::fileText(folder_ / "sshd.log");
}

}  // namespace kestrow::testing
