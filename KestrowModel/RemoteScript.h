#pragma once

#include "KestrowBase/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// A POSIX shell script for a machine. The runner sends it in an envelope that prints the start
// mark on a line of its own first, so that whatever the account's start-up files print can be
// told from the script's own output.
struct RemoteScript {
    // The remote command of every channel that is fed a script.
    static constexpr std::string_view entryCommand = "exec /bin/sh -s";

    // A RemoteToken, printed on a line of its own before anything else.
    std::string startMark{};
    std::string body{};

    static RemoteScript make(std::string body, std::string startMark) {
        return RemoteScript{std::move(startMark), std::move(body)};
    }

    // The whole script in its envelope: "{", the printf of the start mark, the body (ended by a
    // line feed), and "} </dev/null", so the shell reads the complete group before running it
    // and nothing in the body reads the channel that carries the script.
    std::string text() const;
    // text() as the bytes written to the shell's standard input.
    Bytes data() const { return bytesOf(text()); }

    // What the script printed after its start-mark line; none when the mark followed by a line
    // feed never appeared.
    static std::optional<Bytes> output(const Bytes& printed, std::string_view startMark);

    bool operator==(const RemoteScript&) const = default;
};

namespace RemoteToken {

// The prefix followed by 32 lower-case hexadecimal digits from the kernel's secure random source.
std::string make(std::string_view prefix);

}  // namespace RemoteToken

namespace RemoteQuoting {

// The text as one word for /bin/sh: in single quotes, each single quote inside written as '\''.
std::string singleQuoted(std::string_view text);

}  // namespace RemoteQuoting

}  // namespace kestrow
