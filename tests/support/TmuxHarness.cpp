/*
 * Starts a tmux server on a private socket and drives it by running the tmux client as a child
 * process for each request. Calls go through tryRun, which spawns the client, drains its two
 * output pipes and turns its end into a Result; run adds the rule that a non-zero status throws.
 * Typing, capturing and format queries are thin layers over run. Because tmux draws a pane's
 * output in its own time, the constructor and showBytes use the pane's title as a signal and poll
 * it until the expected value appears.
 */
#include "tests/support/TmuxHarness.h"
#include "tests/support/Eventually.h"


#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrow::testing {

namespace {

// The environment for tmux: ours without the variables that would tie it to a tmux the tests
// themselves might run in, and with a terminal type it knows.
std::vector<std::string> tmuxEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("TMUX=") || variable.starts_with("TMUX_PANE=") || variable.starts_with("TERM=")) {
            continue;
        }
        variables.emplace_back(variable);
    }
    variables.emplace_back("TERM=xterm-256color");
    return variables;
}

// Reads both pipes side by side until each reaches its end. Reading one to the end first could
// hang: a child blocked on the other, full pipe would not close the first.
void readAll(int outputFd, int errorFd, std::string& output, std::string& errors) {
    std::array<pollfd, 2> fds = {{{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}}};
    int open = 2;
    std::array<char, 65536> buffer;
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("tmux harness: poll failed: ") + std::strerror(errno));
        }
        for (std::size_t index = 0; index < fds.size(); ++index) {
            // A hang-up without data also sets revents, so the read below still happens and sees
            // the end as a count of 0.
            if (fds[index].fd < 0 || fds[index].revents == 0) {
                continue;
            }
            const ssize_t count = read(fds[index].fd, buffer.data(), buffer.size());
            if (count > 0) {
                (index == 0 ? output : errors).append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished pipe stays in the array without
                // waking the loop again. The descriptor itself is left for the caller to close.
                fds[index].fd = -1;
                --open;
            }
        }
    }
}

// Two lower-case digits, high half first: 0x1b gives 1 and 11, so "1b".
std::string hexOf(unsigned char byte) {
    constexpr char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

}  // namespace

// The socket's path is built from folder_, so folder_ has to stay declared before socket_. The
// readiness wait applies just to the raw echo; with another command the constructor returns as
// soon as tmux has made the session.
TmuxHarness::TmuxHarness(int columns, int rows, const std::string& command)
    : folder_("kestrow-tmux"), socket_(folder_ / "tmux.sock") {
    run({"new-session", "-d", "-s", "main", "-x", std::to_string(columns), "-y", std::to_string(rows), command});
    if (command == rawEchoCommand()) {
        // The echo says when its terminal is raw; bytes sent before that would be echoed twice.
        waitUntil([this] { return format("#{pane_title}") == "kestrow-ready"; }, std::chrono::seconds(10), "the raw echo to start");
    }
}

// Uses tryRun because a server that has already ended gives a non-zero status, which run would
// throw on. The catch covers a failed spawn, since an exception leaving a destructor ends the
// program.
TmuxHarness::~TmuxHarness() {
    try {
        tryRun({"kill-server"});
    } catch (...) {  // nothing to do about a server that cannot be killed now
    }
}

// The title is set after stty has switched the terminal, so seeing it proves that raw mode is on.
// The shell's printf turns \033 into an escape and the doubled backslash into one, which closes
// the title sequence. With exec, cat takes the shell's place as the pane's process.
std::string TmuxHarness::rawEchoCommand() {
    return "stty raw -echo; printf '\\033]2;kestrow-ready\\033\\\\'; exec cat";
}

TmuxHarness::Result TmuxHarness::tryRun(const std::vector<std::string>& arguments) const {
    // A person's terminal speaks UTF-8, whatever locale the test runs in: without -u tmux would
    // print every byte past ASCII of a name or a screen as "_".
    std::vector<std::string> words = {"tmux", "-u", "-S", socket_.string(), "-f", "/dev/null"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // argv and envp hold pointers into words and environment, so neither vector may change between
    // here and the spawn.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    auto environment = tmuxEnvironment();
    std::vector<char*> envp;
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    // Close-on-exec keeps the pipes' original descriptors out of tmux. The copies that dup2 makes
    // as standard output and error do not carry the flag, so they survive the exec.
    int outputPipe[2];
    int errorPipe[2];
    if (pipe2(outputPipe, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("tmux harness: pipe failed: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    pid_t child = 0;
    // Looked up once, on the first call, and kept for the process's life; later changes to PATH
    // have no effect. If the lookup throws, the next call tries again.
    static const std::string tmux = tmuxOnPath().string();
    const int spawned = posix_spawn(&child, tmux.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the write ends must go before reading starts, or readAll would never see the
    // end of either pipe.
    close(outputPipe[1]);
    close(errorPipe[1]);
    // posix_spawn returns the error number itself, which is why spawned and not errno goes to
    // strerror.
    if (spawned != 0) {
        close(outputPipe[0]);
        close(errorPipe[0]);
        throw std::runtime_error(std::string("tmux harness: cannot run tmux (is it installed?): ") + std::strerror(spawned));
    }
    Result result;
    // Reading comes before waitpid: a child with more output than a pipe holds could not exit
    // while nobody reads.
    readAll(outputPipe[0], errorPipe[0], result.output, result.errors);
    close(outputPipe[0]);
    close(errorPipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A client ended by a signal is reported as a shell would do it: signal 9 gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string TmuxHarness::run(const std::vector<std::string>& arguments) const {
    auto result = tryRun(arguments);
    if (result.exitStatus != 0) {
        std::string command;
        for (const auto& argument : arguments) {
            command += " " + argument;
        }
        throw std::runtime_error("tmux harness: tmux" + command + " failed (" + std::to_string(result.exitStatus) + "): " + result.errors);
    }
    return result.output;
}

void TmuxHarness::sendBytes(std::string_view bytes, const std::string& target) const {
    // Each byte as a hexadecimal key, in batches that keep the command line short.
    constexpr std::size_t batch = 2048;
    // 5000 bytes go out as batches of 2048, 2048 and 904. Each run ends before the next begins,
    // which keeps the bytes in order. Empty input runs no tmux at all.
    for (std::size_t start = 0; start < bytes.size(); start += batch) {
        std::vector<std::string> arguments = {"send-keys", "-t", target, "-H"};
        for (std::size_t index = start; index < std::min(bytes.size(), start + batch); ++index) {
            arguments.push_back(hexOf(static_cast<unsigned char>(bytes[index])));
        }
        run(arguments);
    }
}

// The counter makes each marker new, so a title left by an earlier call cannot end the wait too
// soon. The title sequence travels behind the bytes in the same stream, so tmux reaches it after
// handling them.
void TmuxHarness::showBytes(std::string_view bytes, const std::string& target) {
    const std::string marker = "kestrow-sync-" + std::to_string(++synchronisations_);
    std::string withMarker(bytes);
    withMarker += "\x1b]2;" + marker + "\x1b\\";
    sendBytes(withMarker, target);
    waitUntil([&] { return format("#{pane_title}", target) == marker; }, std::chrono::seconds(20), "tmux to draw the bytes");
}

std::string TmuxHarness::capturePane(bool withAttributes, bool joinWrapped, const std::string& target) const {
    std::vector<std::string> arguments = {"capture-pane", "-p", "-t", target};
    if (withAttributes) {
        arguments.push_back("-e");
    }
    if (joinWrapped) {
        arguments.push_back("-J");
    }
    return run(arguments);
}

std::string TmuxHarness::format(const std::string& text, const std::string& target) const {
    std::string output = run({"display-message", "-p", "-t", target, text});
    // Takes off just the one line feed that display-message adds; a value that is empty comes back
    // as an empty string.
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

void TmuxHarness::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout, const std::string& what) {
    if (!eventually(condition, timeout)) {
        throw std::runtime_error("tmux harness: timed out waiting for " + what);
    }
}

// With "/opt/bin:/usr/bin" the first candidate is "/opt/bin/tmux"; rest then becomes "/usr/bin",
// where no colon is found, so that entry is the last one tried. An unset PATH counts as empty and
// leads straight to the throw.
std::filesystem::path tmuxOnPath() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / "tmux";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    throw std::runtime_error("tmux is not installed: these tests need a real tmux on the PATH");
}

}  // namespace kestrow::testing
