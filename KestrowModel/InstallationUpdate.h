#pragma once

#include "KestrowModel/Command.h"

#include <string>
#include <variant>

namespace kestrow {

// How an agent's command-line program would be updated: a command to run, or the reason (a
// complete sentence for the user) why no update is made.
struct InstallationUpdate {
    struct Run {
        Command command{};
        bool operator==(const Run&) const = default;
    };
    struct NotOffered {
        std::string reason{};
        bool operator==(const NotOffered&) const = default;
    };

    std::variant<Run, NotOffered> value;

    static InstallationUpdate run(Command command) { return {Run{std::move(command)}}; }
    static InstallationUpdate notOffered(std::string reason) { return {NotOffered{std::move(reason)}}; }

    bool operator==(const InstallationUpdate&) const = default;
};

}  // namespace kestrow
