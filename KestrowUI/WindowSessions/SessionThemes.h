#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace kestrow {

class ThemeModel;
class WindowSessions;

// The terminal themes of the window's sessions: what a session shows, what the editor beside the
// front one takes, and the person's choice for a session, which the key it runs under follows.
// Made by the window's model. Main thread only.
class SessionThemes {
public:
    // Without a runner no theme model is used.
    SessionThemes(std::shared_ptr<ThemeModel> themes, std::shared_ptr<SessionRunner> runner,
                  std::shared_ptr<WindowSessions> sessions);
    SessionThemes(const SessionThemes&) = delete;
    SessionThemes& operator=(const SessionThemes&) = delete;

    // The theme model, none without a runner.
    const std::shared_ptr<ThemeModel>& themes() const;
    // The session's terminal theme; the built-in light theme without a theme model.
    TerminalTheme theme(const SessionSummary& summary) const;
    // The front session's theme; without one, what a session in the file panel's root folder
    // would take.
    TerminalTheme editorTheme(const std::optional<std::filesystem::path>& root) const;
    // The same from its parts; the built-in light theme without front or theme model.
    static TerminalTheme editorTheme(const std::optional<TerminalTheme>& front,
                                     const std::optional<std::filesystem::path>& root, const ThemeModel* themes);
    // Sets (none clears) the session's own theme, and that of the key it runs under.
    void setTheme(const std::optional<ThemeID>& theme, const SessionSummary& summary);
    // A launch key's own theme goes over to the conversation it turned out to be, unless that
    // has one of its own.
    void carryTheme(const SessionKey& launchKey, const SessionKey& conversation);

private:
    const std::shared_ptr<ThemeModel> themes_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<WindowSessions> sessions_;
};

}  // namespace kestrow
