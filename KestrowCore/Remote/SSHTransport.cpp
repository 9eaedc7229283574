#include "KestrowCore/Remote/SSHTransport.h"

#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowModel/RemoteScript.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>

namespace kestrow {

namespace {

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpace(char32_t c) {
    if (c == ' ' || c == '\t' || isLineBreak(c)) return true;
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

bool isNumeric(char32_t c) {
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO;
}

}  // namespace

std::filesystem::path SSHTransport::systemSSH() {
    return "/usr/bin/ssh";
}

std::string SSHTransport::controlPath() const {
    return FilePathText::trimmed(controlDirectory.string()) + "/%C";
}

std::vector<std::string> SSHTransport::masterOptions() const {
    return {"-o", "ControlMaster=yes",      "-o", "ControlPath=" + controlPath(),
            "-o", "ControlPersist=10m",     "-o", "ServerAliveInterval=10",
            "-o", "ServerAliveCountMax=3", "-o", "ConnectTimeout=" + std::to_string(connectTimeout)};
}

std::vector<std::string> SSHTransport::masterArguments() const {
    std::vector<std::string> arguments = masterOptions();
    arguments.insert(arguments.end(), {"-o", "BatchMode=yes", "-N", "--", destination});
    return arguments;
}

std::vector<std::string> SSHTransport::signInArguments() const {
    std::vector<std::string> arguments = masterOptions();
    arguments.insert(arguments.end(), {"-N", "--", destination});
    return arguments;
}

std::vector<std::string> SSHTransport::checkArguments() const {
    return {"-o", "ControlPath=" + controlPath(), "-O", "check", "--", destination};
}

std::vector<std::string> SSHTransport::exitArguments() const {
    return {"-o", "ControlPath=" + controlPath(), "-O", "exit", "--", destination};
}

std::vector<std::string> SSHTransport::configArguments() const {
    return {"-G", "-o", "ControlPath=" + controlPath(), "--", destination};
}

std::vector<std::string> SSHTransport::channelArguments(std::string_view remoteCommand, bool terminal) const {
    std::vector<std::string> arguments{"-o", "ControlMaster=no",  "-o", "ControlPath=" + controlPath(),
                                       "-o", "ProxyCommand=/usr/bin/false", "-o", "BatchMode=yes"};
    if (terminal) {
        arguments.insert(arguments.end(), {"-t", "-e", "none"});
    } else {
        arguments.push_back("-T");
    }
    arguments.insert(arguments.end(), {"--", destination, std::string(remoteCommand)});
    return arguments;
}

std::vector<std::string> SSHTransport::probeArguments() const {
    return channelArguments("true", false);
}

std::vector<std::string> SSHTransport::ownConnectionArguments(std::string_view remoteCommand) const {
    return {"-o", "ControlMaster=no",
            "-o", "ControlPath=none",
            "-o", "BatchMode=yes",
            "-o", "ConnectTimeout=" + std::to_string(connectTimeout),
            "-o", "ServerAliveInterval=10",
            "-o", "ServerAliveCountMax=3",
            "-T", "--",
            destination, std::string(remoteCommand)};
}

std::vector<std::string> SSHTransport::viewerArguments(const RemoteHeldTmux& tmux, std::string_view session) const {
    // Attached only while the pane runs, asked in the same command list: the computer's tmux may
    // be a 3.3a, which dies with every session when a client attaches to a dead pane whose
    // program had turned on focus reporting.
    const std::string target = TmuxServer::exactTarget(session);
    const std::string command = RemoteQuoting::terminalCommandLine({tmux.executable, "-u", "-S", tmux.socket, "if-shell", "-F", "-t",
                                                                    target + ":", "#{pane_dead}", "",
                                                                    "attach-session -t \"" + target + "\""});
    // The viewer's output is the agent's terminal: ssh's own notices ("Shared connection to …
    // closed." when the master goes) stay out of it, its errors still show there.
    std::vector<std::string> arguments{"-o", "LogLevel=ERROR"};
    std::ranges::move(channelArguments(command, true), std::back_inserter(arguments));
    return arguments;
}

std::vector<std::string> SSHTransport::directSessionArguments(std::string_view runFile) const {
    const std::string command = RemoteQuoting::terminalCommandLine({"/bin/sh", std::string(runFile)});
    return {"-o", "ControlMaster=no",
            "-o", "ControlPath=none",
            "-o", "ServerAliveInterval=10",
            "-o", "ServerAliveCountMax=3",
            "-o", "BatchMode=yes",
            "-o", "ConnectTimeout=" + std::to_string(connectTimeout),
            "-t", "-e", "none", "--",
            destination, command};
}

bool SSHTransport::isRefusedSession(std::string_view errorText) {
    return errorText.find("session request failed") != std::string_view::npos;
}

std::optional<std::string> SSHTransport::controlPathInConfig(std::string_view config) {
    std::size_t start = 0;
    while (start < config.size()) {
        std::size_t end = start;
        // Line feed, vertical tab, form feed and carriage return; next line and the two Unicode
        // separators are multi-byte and end a line the same way.
        while (end < config.size()) {
            const unsigned char c = static_cast<unsigned char>(config[end]);
            if (c >= 0x0A && c <= 0x0D) break;
            if (config.compare(end, 2, "\xC2\x85") == 0 || config.compare(end, 3, "\xE2\x80\xA8") == 0 ||
                config.compare(end, 3, "\xE2\x80\xA9") == 0) {
                break;
            }
            ++end;
        }
        std::string_view line = config.substr(start, end - start);
        std::size_t breakLength = 1;
        if (end < config.size() && static_cast<unsigned char>(config[end]) >= 0x80) {
            breakLength = static_cast<unsigned char>(config[end]) == 0xC2 ? 2 : 3;
        }
        start = end + breakLength;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos || blank + 1 == line.size()) continue;
        if (text::lowercased(line.substr(0, blank)) == "controlpath") return std::string(line.substr(blank + 1));
    }
    return std::nullopt;
}

bool SSHTransport::isUsableDestination(std::string_view destination) {
    if (destination.empty() || destination.front() == '-') return false;
    const auto scalars = text::codePoints(destination);
    if (!scalars) return false;
    return std::none_of(scalars->begin(), scalars->end(), [](char32_t c) { return c == 0 || isWhiteSpace(c); });
}

std::string SSHTransport::suggestedName(std::string_view destination) {
    std::string rest(destination);
    if (rest.rfind("ssh://", 0) == 0) rest.erase(0, 6);
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
    // A trailing "/" after a port ("ssh://host:22/") must not make the port look like part of the name.
    rest = FilePathText::trimmed(rest);
    if (!rest.empty() && rest.front() == '[') {
        if (const std::size_t close = rest.find(']'); close != std::string::npos) return rest.substr(1, close - 1);
    }
    if (const std::size_t colon = rest.find(':'); colon != std::string::npos) {
        const auto after = text::codePoints(std::string_view(rest).substr(colon + 1));
        if (after && std::all_of(after->begin(), after->end(), isNumeric)) rest.erase(colon);
    }
    rest = FilePathText::trimmed(rest);
    return rest;
}

}  // namespace kestrow
