/*
 * Turns commands and file contents into shell text and finds a script's own output in what came
 * back. A command or file becomes body text through singleQuoted and hereDocument, text() wraps
 * that body in its envelope, and output() later searches for the same start mark the envelope
 * printed. Words meant for a login shell take the separate terminal functions, which refuse
 * awkward characters instead of escaping them.
 */
#include "KestrowModel/RemoteScript.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/Command.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

namespace kestrow {

std::string RemoteScript::text() const {
    std::string script = "{\nprintf '%s\\n' " + RemoteQuoting::singleQuoted(startMark) + "\n" + body;
    // The shell knows "}" as the end of the group only where a command may start. After a body
    // "echo a" without a line feed it would become part of echo's argument.
    if (body.empty() || body.back() != '\n') script += "\n";
    // Redirections apply from left to right, so descriptor 3 takes the channel before standard
    // input moves to /dev/null. In the other order both would read /dev/null.
    script += input ? "} 3<&0 </dev/null; exit\n" : "} </dev/null\n";
    return script;
}

std::optional<Bytes> RemoteScript::output(const Bytes& printed, std::string_view startMark) {
    std::string line(startMark);
    line += '\n';
    // The mark may also end a longer line, so start-up text without a line feed does not hide it:
    // with mark M, "hiM\nok\n" gives "ok\n".
    const auto found = std::search(printed.begin(), printed.end(), line.begin(), line.end());
    if (found == printed.end()) return std::nullopt;
    return Bytes(found + static_cast<std::ptrdiff_t>(line.size()), printed.end());
}

RemoteScript::CommandLineRefusal::CommandLineRefusal(std::string name)
    : name_(std::move(name)), description_(name_ + " is not a name a POSIX shell can export") {}

RemoteScript::CommandLineRefusal RemoteScript::CommandLineRefusal::unportableName(std::string name) {
    return CommandLineRefusal(std::move(name));
}

namespace {

bool holdsLine(std::string_view text, std::string_view line) {
    std::size_t start = 0;
    // With <= the empty piece after a final line feed is looked at too; the next start is then
    // past the size and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start) == line) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

RemoteScript::HereDocument RemoteScript::hereDocument(std::string_view text) {
    // A line equal to the token would end the document early and the shell would run the rest of
    // the text as commands, hence a new token until none matches.
    std::string token = RemoteToken::make("KESTROW_EOF_");
    while (holdsLine(text, token)) token = RemoteToken::make("KESTROW_EOF_");
    std::string lines(text);
    if (lines.empty() || lines.back() != '\n') lines += '\n';
    lines += token + "\n";
    return HereDocument{"<<'" + token + "'", std::move(lines)};
}

std::string RemoteScript::writeFile(const Bytes& bytes, std::string_view path, bool privately) {
    const std::string quoted = RemoteQuoting::singleQuoted(path);
    const std::string umask = privately ? "umask 077 && " : "";
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // NUL is valid UTF-8 but does not pass through shell text reliably, so it is tested for
    // separately.
    const bool isText = text::isValidUtf8(content) && content.find('\0') == std::string_view::npos;
    const HereDocument document = hereDocument(isText ? std::string(content) : base64::encodeInLines(bytes));
    // The byte count drops the line feed hereDocument may have added: "ab" travels as "ab\n" and
    // head -c 2 writes "ab".
    const std::string writer =
        isText ? "exec head -c " + std::to_string(bytes.size()) + " > " + quoted : "exec base64 --decode > " + quoted;
    // A umask affects only newly created files, so the old one must go first or it would keep its
    // permissions. The parentheses confine the umask to a subshell, and a failed rm skips the
    // writing.
    return "rm -f " + quoted + " && (" + umask + writer + ") " + document.redirection + "\n" + document.lines;
}

std::string RemoteScript::commandLine(const Command& command) {
    // Names go into the export lines unquoted, so all are checked before any text is built.
    for (const auto& [name, value] : command.environment) {
        if (!RemoteQuoting::isPortableName(name)) throw CommandLineRefusal::unportableName(name);
    }
    std::string program = RemoteQuoting::singleQuoted(command.executable.string());
    for (const std::string& argument : command.arguments) program += " " + RemoteQuoting::singleQuoted(argument);
    std::string text;
    if (command.workingDirectory) {
        text += "cd " + RemoteQuoting::singleQuoted(command.workingDirectory->string()) + " || exit 125\n";
    }
    if (command.inheritsEnvironment) {
        for (const auto& [name, value] : command.environment) {
            text += "export " + name + "=" + RemoteQuoting::singleQuoted(value) + "\n";
        }
        return text + "exec " + program;
    }
    // Each assignment is quoted as one word, so a value "b c" for A becomes 'A=b c'.
    text += "exec /usr/bin/env -i";
    for (const auto& [name, value] : command.environment) text += " " + RemoteQuoting::singleQuoted(name + "=" + value);
    return text + " " + program;
}

RemoteScript RemoteScript::running(const Command& command, std::string startMark) {
    return make(commandLine(command), std::move(startMark));
}

namespace RemoteToken {

std::string make(std::string_view prefix) {
    std::uint64_t numbers[2] = {0, 0};
    auto* buffer = reinterpret_cast<unsigned char*>(numbers);
    std::size_t filled = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until
    // all 16 are filled.
    while (filled < sizeof numbers) {
        const ssize_t got = getrandom(buffer + filled, sizeof numbers - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "remote token: getrandom failed");
        }
        filled += static_cast<std::size_t>(got);
    }
    // Two numbers of 16 digits and the terminator make 33. Zero padding keeps the length fixed:
    // 255 prints as 00000000000000ff.
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(numbers[0]),
                  static_cast<unsigned long long>(numbers[1]));
    return std::string(prefix) + digits;
}

bool isWellFormed(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace RemoteToken

namespace RemoteQuoting {

std::string singleQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

const char* Refusal::description() const {
    switch (kind_) {
        case Kind::singleQuote: return "a single quote";
        case Kind::backslash: return "a backslash";
        case Kind::exclamationMark: return "an exclamation mark";
        case Kind::lineBreak: return "a line break";
        case Kind::nul: return "a NUL byte";
    }
    return "a character";
}

// Every refused character is ASCII, so scanning bytes finds the same first one as scanning the
// text's scalars: UTF-8 never uses bytes below 0x80 inside a longer sequence.
std::optional<Refusal> terminalRefusal(std::string_view word) {
    for (char c : word) {
        switch (c) {
            case '\'': return Refusal(Refusal::Kind::singleQuote);
            case '\\': return Refusal(Refusal::Kind::backslash);
            case '!': return Refusal(Refusal::Kind::exclamationMark);
            case '\n':
            case '\r': return Refusal(Refusal::Kind::lineBreak);
            case '\0': return Refusal(Refusal::Kind::nul);
            default: break;
        }
    }
    return std::nullopt;
}

std::string terminalWord(std::string_view word) {
    if (std::optional<Refusal> refusal = terminalRefusal(word)) throw *refusal;
    return "'" + std::string(word) + "'";
}

std::string terminalCommandLine(const std::vector<std::string>& words) {
    std::string line = "exec";
    for (const std::string& word : words) line += " " + terminalWord(word);
    return line;
}

bool isPortableName(std::string_view name) {
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    // The empty test must come before front(), which needs a character. "_1" passes and "1A" does
    // not.
    return !name.empty() && isLetter(name.front()) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return isLetter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace RemoteQuoting

}  // namespace kestrow
