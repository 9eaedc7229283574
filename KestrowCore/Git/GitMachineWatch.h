#pragma once

#include "KestrowCore/Git/GitWorktreeLocation.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What a machine's git service asks the machine's watch channel to report about a worktree, and
// why a machine could not be asked at all.
struct GitMachineWatch {
    struct Lists {
        std::vector<std::string> folders{};
        std::vector<std::string> files{};

        bool operator==(const Lists&) const = default;
    };

    // HEAD, packed-refs, index and ORIG_HEAD of the git directory (and of the common one when it
    // differs), and the folder of local branches ("refs/heads"), or the reftable folders. Path
    // keys on the machine; never the working tree.
    static Lists lists(const GitWorktreeLocation& location, GitRefFormat format);

    // Why a machine could not be asked, worded for the window with the machine's name.
    struct Away {
        enum class Kind { notConnected, unreachable, tooManyTerminals, unreadable };

        Kind kind = Kind::notConnected;
        // The reason the answer could not be read (unreadable only).
        std::string reason{};

        // None when the error does not say the machine is away (a time-out among them).
        static std::optional<Away> of(const std::exception& error);
        static std::optional<Away> of(const std::exception_ptr& error);

        // "N is not connected", "N is unreachable", "N has too many open terminals for git to be
        // asked there; close one", "N's answer could not be read: T". No final period.
        std::string words(const std::string& machineName) const;

        bool operator==(const Away&) const = default;
    };
};

}  // namespace kestrow
