#pragma once

#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::testing {

// The tests' tmux servers, both in a short temp folder of their own and killed when they go:
// TmuxHarness stands for a person's own tmux (no configuration, one session "main" to type into
// and read back), PrivateTmuxServer (PrivateTmuxServer.h, apart because it needs the core's
// TmuxServer) for the application's private server, configured as at start-up.

// The first "tmux" on this process's PATH; throws with a message that says so when there is none.
std::filesystem::path tmuxOnPath();

// A person's tmux for a test: its socket lives in a temp folder of its own, it reads no
// configuration, and it is killed when the harness goes. It starts with one session, "main",
// of the given size. A missing tmux makes the constructor throw with a message that says so.
class TmuxHarness {
public:
    struct Result {
        int exitStatus = 0;
        std::string output;
        std::string errors;
    };

    // `command` is a shell command line for the session's one pane; the default echoes: what is
    // sent to the pane comes back as its output, byte for byte (the pane's terminal is raw).
    explicit TmuxHarness(int columns = 80, int rows = 24, const std::string& command = rawEchoCommand());
    ~TmuxHarness();
    TmuxHarness(const TmuxHarness&) = delete;
    TmuxHarness& operator=(const TmuxHarness&) = delete;

    static std::string rawEchoCommand();

    const std::filesystem::path& socketPath() const { return socket_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Runs tmux against this server with the arguments.
    Result tryRun(const std::vector<std::string>& arguments) const;
    // The same, throwing with tmux's message when it fails; answers its output.
    std::string run(const std::vector<std::string>& arguments) const;

    // Types the bytes into the pane's program, exactly as given.
    void sendBytes(std::string_view bytes, const std::string& target = "main") const;
    // For a pane running the raw echo: sends the bytes and returns once tmux has drawn all of
    // them (a title set after them has arrived). The pane's title is left changed.
    void showBytes(std::string_view bytes, const std::string& target = "main");

    // capture-pane -p, with -e (attributes as SGR sequences) and -J (soft-wrapped lines joined)
    // when asked. Lines end with a line feed.
    std::string capturePane(bool withAttributes = false, bool joinWrapped = false, const std::string& target = "main") const;
    // display-message -p with a format such as "#{cursor_x}", without the final line feed.
    std::string format(const std::string& text, const std::string& target = "main") const;

    // Polls until the condition holds; throws after the time-out.
    static void waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout, const std::string& what);

private:
    TempDir folder_;
    std::filesystem::path socket_;
    int synchronisations_ = 0;
};

}  // namespace kestrow::testing
