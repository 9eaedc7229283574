#pragma once

#include "KestrowBase/Bytes.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

struct Command;

// A POSIX shell script for a machine. The runner sends it in an envelope that prints the start
// mark on a line of its own first, so that whatever the account's start-up files print can be
// told from the script's own output.
struct RemoteScript {
    // The remote command of every channel that is fed a script.
    static constexpr std::string_view entryCommand = "exec /bin/sh -s";

    // Why a Command cannot become a shell command line: an environment variable whose name a
    // POSIX shell cannot export. what() is the name followed by " is not a name a POSIX shell can
    // export".
    class CommandLineRefusal : public std::exception {
    public:
        static CommandLineRefusal unportableName(std::string name);
        const std::string& name() const { return name_; }
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }
        bool operator==(const CommandLineRefusal& other) const { return name_ == other.name_; }

    private:
        explicit CommandLineRefusal(std::string name);
        std::string name_;
        std::string description_;
    };

    // A here-document: `redirection` ("<<'" + token + "'") goes after the command, a line feed
    // follows, then `lines` (the text, a line feed when it has none at its end, the token and a
    // line feed). The token never equals a line of the text.
    struct HereDocument {
        std::string redirection;
        std::string lines;
    };

    // A RemoteToken, printed on a line of its own before anything else.
    std::string startMark{};
    std::string body{};
    // Bytes the body reads on descriptor 3, as they are. The runner sends them after the script
    // only once the start mark came back: the shell has then read the whole script and cannot
    // have taken any of them for script text.
    std::optional<Bytes> input{};

    static RemoteScript make(std::string body, std::string startMark) {
        return RemoteScript{std::move(startMark), std::move(body)};
    }
    static RemoteScript reading(std::string body, std::string startMark, Bytes input) {
        return RemoteScript{std::move(startMark), std::move(body), std::move(input)};
    }

    // The whole script in its envelope: "{", the printf of the start mark, the body (ended by a
    // line feed), and "} </dev/null", so the shell reads the complete group before running it
    // and nothing in the body reads the channel that carries the script. With input the group
    // also gets the channel on descriptor 3 and "; exit" follows it on the same line, so the
    // shell never reads on to run what the body left of the input.
    std::string text() const;
    // text() as the bytes written to the shell's standard input.
    Bytes data() const { return bytesOf(text()); }

    // What the script printed after its start-mark line; none when the mark followed by a line
    // feed never appeared.
    static std::optional<Bytes> output(const Bytes& printed, std::string_view startMark);

    // The text as a here-document whose quoted end token keeps the shell from expanding anything.
    static HereDocument hereDocument(std::string_view text);

    // One command and its here-document that write `bytes` to `path` on the machine, afresh
    // (whatever stood there is removed first; with `privately` under umask 077): text that is
    // valid UTF-8 without NUL goes as it is and is cut to its exact length with head -c, other
    // bytes go as base64 through base64 --decode.
    static std::string writeFile(const Bytes& bytes, std::string_view path, bool privately);

    // Shell text that runs the command: "cd <folder> || exit 125" when it has a folder, then its
    // environment exported and the program exec'd (with inheritance), or the program exec'd
    // through "/usr/bin/env -i" with exactly its environment (without). Throws
    // CommandLineRefusal for the first variable name, in name order, that is not portable.
    static std::string commandLine(const Command& command);
    // The script whose body is commandLine(command).
    static RemoteScript running(const Command& command, std::string startMark);

    bool operator==(const RemoteScript&) const = default;
};

namespace RemoteToken {

// The prefix followed by 32 lower-case hexadecimal digits from the kernel's secure random source.
std::string make(std::string_view prefix);

// Non-empty and made only of ASCII letters, ASCII digits and "_".
bool isWellFormed(std::string_view text);

}  // namespace RemoteToken

namespace RemoteQuoting {

// Why a word cannot go on a terminal command line, which ssh hands to whatever login shell the
// account has: there a word is put in single quotes without escaping, so these characters
// cannot stand in it. description() is a noun phrase callers place into their own sentences
// ("a single quote", "a backslash", "an exclamation mark", "a line break", "a NUL byte").
class Refusal : public std::exception {
public:
    enum class Kind { singleQuote, backslash, exclamationMark, lineBreak, nul };

    explicit Refusal(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* description() const;
    const char* what() const noexcept override { return description(); }
    bool operator==(const Refusal& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// The text as one word for /bin/sh: in single quotes, each single quote inside written as '\''.
std::string singleQuoted(std::string_view text);

// The first character of the word that cannot stand on a terminal command line; none when
// there is none (the empty word included).
std::optional<Refusal> terminalRefusal(std::string_view word);
// The word in single quotes; throws its Refusal.
std::string terminalWord(std::string_view word);
// "exec" followed by each word as a terminal word, replacing the login shell with the program;
// throws the Refusal of the first refused word.
std::string terminalCommandLine(const std::vector<std::string>& words);

// Whether a POSIX shell can export a variable of that name: "_" or an ASCII letter first, then
// only ASCII letters, digits and "_". The empty name is not portable.
bool isPortableName(std::string_view name);

}  // namespace RemoteQuoting

}  // namespace kestrow
