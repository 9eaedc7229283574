#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"

#include <variant>

namespace kestrow {

// What the process manager tells its subscribers. Agents announce their start and their output
// (throttled); every role announces its end, each by its own event.
struct ProcessEvent {
    // An agent now has an entry: after a launch, an adoption or when a view opens.
    struct Started {
        Execution execution;
        bool operator==(const Started&) const = default;
    };
    // An agent wrote output at that moment.
    struct Activity {
        ExecutionID id;
        Date at;
        bool operator==(const Activity&) const = default;
    };
    // An agent ended; the execution carries its exit status.
    struct Exited {
        Execution execution;
        bool operator==(const Exited&) const = default;
    };
    struct ShellEnded {
        Execution execution;
        bool operator==(const ShellEnded&) const = default;
    };
    struct ConsoleEnded {
        Execution execution;
        bool operator==(const ConsoleEnded&) const = default;
    };

    std::variant<Started, Activity, Exited, ShellEnded, ConsoleEnded> kind;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }

    bool operator==(const ProcessEvent&) const = default;
};

}  // namespace kestrow
