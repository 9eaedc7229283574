// The relay the agents run.
//
// `kestrow-hook console <socket>` is the console agent's prompt hook: it reads the hook's JSON on
// standard input, sends the typed message with the console's execution and token (from its
// environment) to the console socket as one frame, and prints the application's reply as the
// prompt's additional context; when the application cannot be reached, or no whole reply comes in
// time, it prints the fallback instead. It always exits 0, so that Claude Code never holds the
// message back.
//
// `kestrow-hook statusline <report> [command]` is a session's status-line command: it keeps the
// status JSON Claude Code hands it in the report file, replaced whole, for the application to
// read; with the person's own status-line command it then runs that command on the same input
// and the person's status line shows as before.

#include "KestrowBase/Json.h"
#include "KestrowCore/Console/ConsoleSocketIO.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/ConsoleFallback.h"
#include "KestrowModel/ConsoleReply.h"
#include "KestrowModel/ConsoleRequest.h"
#include "KestrowModel/ConsoleWireError.h"
#include "KestrowCore/System/AtomicFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <signal.h>
#include <string>
#include <string_view>

namespace {

using namespace kestrow;

// More than any hook input Claude Code sends for one typed message; the prompt itself is cut to
// the frame's limit when it is sent.
constexpr std::size_t inputLimit = 4 * 1024 * 1024;
// A reply is one JSON object holding the answer; answers are short texts.
constexpr std::size_t replyLimit = 1024 * 1024;

std::string standardInput() {
    std::string input;
    char chunk[8192];
    while (input.size() < inputLimit) {
        ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count > 0) {
            input.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    return input;
}

std::string promptOf(const std::string& input) {
    std::optional<Json> hook = json::parse(input);
    if (!hook || !hook->is_object()) {
        return {};
    }
    return json::optionalString(*hook, "prompt").value_or("");
}


int connectTo(const std::string& path) {
    int fd = ConsoleSocketIO::connect(path);
    if (fd >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The application's answer; the refusal when it read the request and closed without a word; the
// helper's own word when it does not run in the console; none when the application could not be
// reached or its reply was cut short.
std::optional<std::string> askTheApplication(const std::string& socket, const std::string& prompt) {
    const char* executionText = std::getenv("KESTROW_EXECUTION_ID");
    const char* token = std::getenv(std::string(ConsoleEnvelope::tokenVariable).c_str());
    std::optional<ExecutionID> execution = executionText ? ExecutionID::fromText(executionText) : std::nullopt;
    if (!executionText || !token) {
        std::cerr << "kestrow-hook: the console's execution or token is missing from the environment\n";
        return std::string(ConsoleFallback::notTheConsole);
    }
    if (!execution) {
        std::cerr << "kestrow-hook: the console's execution in the environment is malformed: it is not an identifier\n";
        return std::string(ConsoleFallback::notTheConsole);
    }
    int fd = connectTo(socket);
    if (fd < 0) {
        return std::nullopt;
    }
    ConsoleSocketIO::Deadline deadline = ConsoleSocketIO::deadlineAfter(ConsoleEnvelope::hookWait);
    std::optional<Bytes> reply;
    if (ConsoleSocketIO::writeAll(ConsoleRequest{*execution, token, prompt}.encoded(), fd, deadline)) {
        reply = ConsoleSocketIO::readToEnd(fd, replyLimit, deadline);
    }
    ::close(fd);
    if (!reply) {
        return std::nullopt;
    }
    if (reply->empty()) {
        return std::string(ConsoleFallback::refused);
    }
    try {
        return ConsoleReply::decoded(*reply).text;
    } catch (const ConsoleWireError&) {
        return std::nullopt;
    }
}

void printContext(std::string_view text) {
    Json output = {{"hookSpecificOutput", {{"hookEventName", "UserPromptSubmit"}, {"additionalContext", text}}}};
    std::cout << output.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace) << "\n";
}

int console(const std::string& socket) {
    std::optional<std::string> answer = askTheApplication(socket, promptOf(standardInput()));
    printContext(answer ? *answer : std::string(ConsoleFallback::unreachable));
    return 0;
}

void keepReport(const std::string& report, const std::string& input) {
    try {
        AtomicFile::write(report, input);
    } catch (const std::exception& error) {
        // The status line still shows; the application only misses this report.
        std::cerr << "kestrow-hook: the status report could not be kept: " << error.what() << "\n";
    }
}

// Runs the person's own command through the shell with the input on its standard input; its
// output and exit status are the status line's.
int runPersonal(const std::string& command, const std::string& input) {
    int feed[2];
    if (::pipe2(feed, O_CLOEXEC) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(feed[0]);
        ::close(feed[1]);
        return 1;
    }
    if (child == 0) {
        ::dup2(feed[0], STDIN_FILENO);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(feed[0]);
    // A command that does not read its input closes the pipe early; that is no failure.
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t count = ::write(feed[1], input.data() + written, input.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(feed[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int statusLine(const std::string& report, const std::optional<std::string>& personal) {
    const std::string input = standardInput();
    keepReport(report, input);
    return personal ? runPersonal(*personal, input) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string_view(argv[1]) == "console") {
        return console(argv[2]);
    }
    if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "statusline") {
        return statusLine(argv[2], argc == 4 ? std::optional<std::string>(argv[3]) : std::nullopt);
    }
    std::cerr << "usage: kestrow-hook console <socket>\n"
                 "       kestrow-hook statusline <report> [command]\n";
    return 1;
}
