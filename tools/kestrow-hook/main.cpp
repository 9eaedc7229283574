// The relay the agents run. `kestrow-hook console <socket>` is the console agent's prompt hook:
// it reads the hook's JSON on standard input, sends the typed message with the console's
// execution and token (from its environment) to the console socket as one frame, and prints the
// application's reply as the prompt's additional context; when the application cannot be
// reached, or no whole reply comes in time, it prints the fallback instead. It always exits 0, so
// that Claude Code never holds the message back.

#include "KestrowBase/Json.h"
#include "KestrowCore/Console/ConsoleSocketIO.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/ConsoleFallback.h"
#include "KestrowModel/ConsoleReply.h"
#include "KestrowModel/ConsoleRequest.h"
#include "KestrowModel/ConsoleWireError.h"

#include <fcntl.h>
#include <sys/socket.h>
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

std::optional<std::string> askTheApplication(const std::string& socket, const std::string& prompt) {
    const char* executionText = std::getenv("KESTROW_EXECUTION_ID");
    const char* token = std::getenv(std::string(ConsoleEnvelope::tokenVariable).c_str());
    std::optional<ExecutionID> execution = executionText ? ExecutionID::fromText(executionText) : std::nullopt;
    if (!execution || !token) {
        std::cerr << "kestrow-hook: the console's execution or token is missing from the environment\n";
        return std::nullopt;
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

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string_view(argv[1]) == "console") {
        return console(argv[2]);
    }
    std::cerr << "usage: kestrow-hook console <socket>\n";
    return 1;
}
