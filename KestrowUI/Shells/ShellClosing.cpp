/*
 * Picks the wording of the closing question by which alternative the scope holds: the session form
 * names the session and covers its terminals, the shell form speaks of one terminal.
 */
#include "KestrowUI/Shells/ShellClosing.h"

namespace kestrow {

namespace {

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

}  // namespace

std::string ShellClosing::running(const std::vector<std::string>& programs) {
    if (programs.empty()) return "Something is running";
    if (programs.size() == 1) return quoted(programs.front()) + " is running";
    std::string text;
    // Joins the names before the last with commas and leaves the last to the return: a, b and c
    // give “a”, “b” and “c” are running, while two names get no comma.
    for (std::size_t index = 0; index + 1 < programs.size(); ++index) {
        if (index > 0) text += ", ";
        text += quoted(programs[index]);
    }
    return text + " and " + quoted(programs.back()) + " are running";
}

std::string ShellClosing::title() const {
    if (const auto* session = std::get_if<Session>(&scope)) {
        return "Close " + session->summary.displayName + " and its terminals?";
    }
    return "Close this terminal?";
}

std::string ShellClosing::windowTitle() const {
    return std::holds_alternative<Session>(scope) ? "Close Session" : "Close Terminal";
}

std::string ShellClosing::message() const { return running() + " in it, and closing ends it."; }

std::string ShellClosing::confirmTitle() const { return std::holds_alternative<Session>(scope) ? "Close All" : "Close"; }

}  // namespace kestrow
