/*
 * Captures the environment that the user's login shell sets up and hands out copies of it. The
 * first call of values() starts the capture on a thread, and callers share its one result through
 * a future. The capture asks an interactive and a plain login shell at the same time, prefers the
 * interactive answer, and falls back to this process's own environment when neither gives
 * variables. The lock covers only the start of the capture, never the wait for it.
 */
#include "KestrowCore/System/ShellEnvironment.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/ThreadStartFailure.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace kestrow {
namespace {

constexpr Duration askTimeout = std::chrono::seconds(5);
constexpr std::int64_t askOutputLimit = 16 * 1024 * 1024;

using Parser = std::optional<ShellEnvironment::Environment> (*)(std::string_view);

// One way of asking the shell: its arguments and the parser that fits the output they produce. The
// name is used in log lines only.
struct Ask {
    const char* name;
    std::vector<std::string> arguments;
    Parser parser;
};

// parse always gives a map, while a Parser may give none; this wrapper fits the one to the other.
std::optional<ShellEnvironment::Environment> parsePlain(std::string_view bytes) {
    return ShellEnvironment::parse(bytes);
}

// A name the environment can really hold: printable ASCII without blanks. Without fences, text
// that a profile prints before the first entry ends up in front of its name ("Welcome\nHOME");
// such a name is no variable of the user's and must not reach launched programs.
bool isVariableName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char character) {
        return character > ' ' && character < '\x7F';
    });
}

std::optional<std::string> passwordDatabaseShell() {
    return UserAccount::loginShell();
}

std::string describe(const std::exception& error) {
    if (const auto* systemError = dynamic_cast<const SystemError*>(&error)) {
        return systemError->description();
    }
    return error.what();
}

// Turns each ordinary failure into an empty optional, so that capture can go on to the other
// answer: an exception from the run, a nonzero exit status, unusable output. Cancellation gives
// the same result but is not logged as an error.
std::optional<ShellEnvironment::Environment> ask(CommandRunning& runner, const std::filesystem::path& shell,
                                                 const Ask& how) {
    Command command{
        .executable = shell,
        .arguments = how.arguments,
        .workingDirectory = std::nullopt,
        .environment = {},
        .timeout = askTimeout,
        .outputLimit = askOutputLimit,
        .inheritsEnvironment = true,
        .standardInput = std::nullopt,
        .outputPace = nullptr,
        .inputPace = nullptr,
    };
    CommandResult result;
    try {
        result = runner.run(command);
    } catch (const CancellationError&) {
        // The other shell answered first; this one was stopped, nothing failed.
        return std::nullopt;
    } catch (const std::exception& error) {
        // Stopping a command can also surface as some other exception, so the task's own state
        // decides whether this was a failure.
        if (Task::isCancelled()) {
            return std::nullopt;
        }
        Log::process.error("{} did not answer ({})", how.name, Private{describe(error)});
        return std::nullopt;
    }
    // The run may also return normally after a cancellation; its result is then dropped before a
    // nonzero status could be logged as an error.
    if (Task::isCancelled()) {
        return std::nullopt;
    }
    if (result.exitStatus != 0) {
        Log::process.error("{} exited {}", how.name, result.exitStatus);
        return std::nullopt;
    }
    auto variables = how.parser(viewOf(result.output));
    // An empty map counts as no answer; otherwise it would win over the other shell and leave
    // launched programs without variables.
    if (!variables || variables->empty()) {
        Log::process.error("{} returned no variables", how.name);
        return std::nullopt;
    }
    Log::process.info("captured {} variables from the {}", variables->size(), how.name);
    return variables;
}

}  // namespace

ShellEnvironment::ShellEnvironment(std::shared_ptr<CommandRunning> runner, std::optional<std::filesystem::path> shell)
    : runner_(std::move(runner)), shell_(shell ? std::move(*shell) : defaultShell()) {}

// Destroying a joinable std::thread ends the process, so a running capture is waited for. Nothing
// is joined when values() was never called or the thread could not start.
ShellEnvironment::~ShellEnvironment() {
    if (captureThread_.joinable()) {
        captureThread_.join();
    }
}

// $SHELL comes first, then the account's entry, then /bin/sh. An empty $SHELL counts as unset.
std::filesystem::path ShellEnvironment::defaultShell() {
    if (const char* shell = ::getenv("SHELL"); shell != nullptr && *shell != '\0') {
        return shell;
    }
    if (auto shell = passwordDatabaseShell()) {
        return *shell;
    }
    return "/bin/sh";
}

// Prints the start marker with a NUL, the NUL-separated environment, and the end marker. The
// doubled backslash reaches printf as \0, which it writes as a NUL byte. Full paths keep aliases
// and functions of the user's profile from replacing the commands by name.
const std::string& ShellEnvironment::interactiveScript() {
    static const std::string script = "/usr/bin/printf '" + std::string(startMarker) +
                                      "\\0'; /usr/bin/env -0; /usr/bin/printf '" + std::string(endMarker) + "'";
    return script;
}

ShellEnvironment::Environment ShellEnvironment::values() {
    std::shared_future<Environment> captured;
    std::shared_ptr<std::packaged_task<Environment()>> unstarted;
    {
        std::lock_guard lock(mutex_);
        // Set once and not cleared here, so later calls get the first answer even if the profile
        // has changed since.
        if (!capture_) {
            auto work = std::make_shared<std::packaged_task<Environment()>>(
                [runner = runner_, shell = shell_] { return capture(*runner, shell); });
            // Stored before the thread starts: when the start fails, callers arriving meanwhile
            // still find a future, and the first caller completes it below.
            capture_ = work->get_future().share();
            try {
                // A plain thread, not a Task: the capture must not become the child of whichever
                // caller happened to come first, or that caller's cancellation would stop the shells.
                captureThread_ = std::thread([work] { (*work)(); });
            } catch (const std::system_error& error) {
                noteThreadStartFailure("the login shell's environment", "the first caller captures it itself", error);
                unstarted = std::move(work);
            }
        }
        // Copied under the lock, so that the wait in get() needs no access to `capture_`.
        captured = *capture_;
    }
    // Out of the lock: later callers wait for the answer, as they would for the thread's.
    if (unstarted) Task::runShielded([&] { (*unstarted)(); });
    return captured.get();
}

std::optional<std::string> ShellEnvironment::value(std::string_view name) {
    Environment environment = values();
    auto found = environment.find(std::string(name));
    if (found == environment.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Waits for the interactive answer first, even when the plain login shell is quicker, because an
// interactive shell also reads start-up files that a plain login shell may skip.
ShellEnvironment::Environment ShellEnvironment::capture(CommandRunning& runner, const std::filesystem::path& shell) {
    const Ask interactive{"interactive login shell", {"-ilc", interactiveScript()}, &ShellEnvironment::parseFenced};
    const Ask login{"login shell", {"-lc", "env -0"}, &parsePlain};

    // Both shells are asked at once, so a capture costs one time-out at most, not two.
    TaskValue<std::optional<Environment>> interactiveAsk([&] { return ask(runner, shell, interactive); },
                                                         "shell-interactive");
    TaskValue<std::optional<Environment>> loginAsk([&] { return ask(runner, shell, login); }, "shell-login");

    if (auto variables = interactiveAsk.get()) {
        loginAsk.cancel();
        // The task uses this call's locals by reference, so it must have ended before they go;
        // cancelling first keeps that wait short.
        loginAsk.wait();
        return std::move(*variables);
    }
    if (auto variables = loginAsk.get()) {
        return std::move(*variables);
    }
    Log::process.error("no shell answered; using the process environment");
    return processEnvironment();
}

// Splits at NUL bytes, so values may contain line breaks. Only the first "=" separates: "A=b=c"
// gives the name "A" and the value "b=c". When a name comes twice the later entry wins.
ShellEnvironment::Environment ShellEnvironment::parse(std::string_view bytes) {
    Environment environment;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // A missing NUL after the last entry gives npos, which the minimum turns into the end of
        // the bytes; `start` then passes the end and the loop stops.
        std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        std::string entry = text::validUtf8(bytes.substr(start, end - start));
        start = end + 1;
        auto equals = entry.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string name = entry.substr(0, equals);
        if (!isVariableName(name)) {
            continue;
        }
        environment.insert_or_assign(std::move(name), entry.substr(equals + 1));
    }
    return environment;
}

// Keeps only what lies between the markers, so text printed by the profile before or after them is
// ignored. The start marker must be followed by a real NUL byte, which a printout of the script's
// own text does not have.
std::optional<ShellEnvironment::Environment> ShellEnvironment::parseFenced(std::string_view bytes) {
    std::string startFence(startMarker);
    startFence.push_back('\0');
    auto fence = bytes.find(startFence);
    if (fence == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t from = fence + startFence.size();
    auto end = bytes.find(endMarker, from);
    // Without the end marker the output was cut short, and a partial environment is refused as a
    // whole.
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return parse(bytes.substr(from, end - from));
}

}  // namespace kestrow
