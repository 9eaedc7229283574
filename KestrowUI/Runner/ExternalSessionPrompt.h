#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ExternalSessionSurvey.h"
#include "KestrowModel/ProcessRef.h"
#include "KestrowModel/SessionSummary.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// What the window asks when the conversation to resume already runs outside the application.
struct ExternalSessionPrompt {
    struct Action {
        // One process a take-over may stop, with what proves it is still that process.
        struct Stoppable {
            ProcessRef process;
            Date startedAt{};
            std::optional<std::uint64_t> startTicks{};
            bool operator==(const Stoppable&) const = default;
        };
        struct OpenHere {
            std::string target;
            ProcessRef process;
            bool operator==(const OpenHere&) const = default;
        };
        struct OpenOnWeb {
            std::string url;
            bool operator==(const OpenOnWeb&) const = default;
        };
        struct StopAndResume {
            std::vector<Stoppable> processes;
            bool operator==(const StopAndResume&) const = default;
        };
        struct ResumeAfterCodex {
            bool operator==(const ResumeAfterCodex&) const = default;
        };
        struct StartSecondAgent {
            bool operator==(const StartSecondAgent&) const = default;
        };
        struct Cancel {
            bool operator==(const Cancel&) const = default;
        };

        std::variant<OpenHere, OpenOnWeb, StopAndResume, ResumeAfterCodex, StartSecondAgent, Cancel> kind;

        // Stable and distinct among a prompt's actions.
        std::string id() const;
        std::string title() const;
        bool isConsequential() const;
        template <class T>
        const T* as() const {
            return std::get_if<T>(&kind);
        }
        bool operator==(const Action&) const = default;
    };

    SessionSummary session;
    std::optional<std::filesystem::path> directory{};
    ExternalSession principal{};
    int others = 0;
    std::vector<Action> actions{};
    std::optional<std::string> shortfall{};
    Date now{};
    std::optional<std::string> machineName{};

    std::string title() const;
    std::string message() const;
    // Why no stop is offered; none when nothing needs saying.
    std::optional<std::string> stopWithheldReason() const;
    // What proves, when stopping later, that the process is still the principal's own.
    std::optional<Action::Stoppable> proof(const ProcessRef& process) const;
    // The sentence saying where and in what state the principal runs.
    std::string where() const;
    // The tmux session that holds the principal, from its pane address once that parses.
    std::optional<std::string> tmuxPlace() const;
    // Seconds in words: "1 min" up to 59 minutes, then hours, then days from two days on.
    static std::string duration(double seconds);

    bool operator==(const ExternalSessionPrompt&) const = default;
};

// What the window asks when the session's machine did not answer, or not fully.
struct UnansweredMachinePrompt {
    SessionSummary session;
    std::optional<std::filesystem::path> directory{};
    std::optional<std::string> machineName{};
    std::string reason{};
    bool answeredInPart = false;

    enum class Action { tryAgain, cancel };
    static std::string title(Action action) { return action == Action::tryAgain ? "Try Again" : "Cancel"; }
    static std::vector<Action> actions() { return {Action::tryAgain, Action::cancel}; }
    std::string title() const;
    std::string message() const;
    // Where the answer is missing, as a sentence begins with it: the machine's name, or "This
    // computer" when the shortfall is this computer's own.
    std::string place() const;

    bool operator==(const UnansweredMachinePrompt&) const = default;
};

// The launch guard's answer before a resume.
struct LaunchGuardAnswer {
    struct Clear {
        bool operator==(const Clear&) const = default;
    };
    std::variant<Clear, ExternalSessionPrompt, UnansweredMachinePrompt> kind = Clear{};

    bool isClear() const { return std::holds_alternative<Clear>(kind); }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }
    bool operator==(const LaunchGuardAnswer&) const = default;
};

// Links into the agent's web app for a Remote Control session.
namespace RemoteControlLink {
// The web app's host, shown in the "Open on …" title.
inline constexpr const char* domain = "claude.ai";
// The link for a bare session id as the agent writes it ("session_" and letters, digits, "_"
// or "-"); none for any other text, so an id read from a file cannot change the link's host or
// path. The id is percent-encoded all the same.
std::optional<std::string> url(const std::string& bareID);
}  // namespace RemoteControlLink

}  // namespace kestrow
