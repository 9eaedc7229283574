#pragma once

#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/WindowSessions/WindowState.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class FileServices;
class ForeignViews;
class OpenSessions;
class SessionBrowserModel;
class SessionRunner;
class ShellsModel;
class WindowFrame;
class WindowOverview;
class WindowSessionList;
class WindowSessions;
class WorkspaceFiles;

// The record of one window as it stands now, which its saving writes: the front, the list's
// settings, folds and filter, the frame, files and shells and, for the primary window only, its
// tabs, the text size, the foreign views and the tabs whose program runs on without the window.
// Made by the window's model; main thread only.
class WindowRecord final {
public:
    // The window's parts the record reads; all but the runner are required.
    struct Parts {
        WindowID windowID;
        std::shared_ptr<SessionRunner> runner;
        std::shared_ptr<OpenSessions> openSessions;
        std::shared_ptr<WindowSessions> sessions;
        std::shared_ptr<ForeignViews> foreignViews;
        std::shared_ptr<FileServices> fileServices;
        std::shared_ptr<WindowOverview> overview;
        std::shared_ptr<WindowSessionList> sessionList;
        std::shared_ptr<WindowFrame> frame;
        std::shared_ptr<ShellsModel> shells;
    };

    // What the record asks of the window above it, set once by the window's model: whether the
    // session list shows, and its width in points.
    struct Window {
        std::function<bool()> listShown = [] { return true; };
        std::function<double()> listWidth = [] { return 0.0; };
        // Whether the store holds a conversation under a tab's key; none while it has not said.
        std::function<std::optional<bool>(const SessionSummary&)> hasStoredConversation = [](const SessionSummary&) {
            return std::optional<bool>();
        };
    };

    WindowRecord(Parts parts, const SessionBrowserModel& browser, const WorkspaceFiles& files);
    WindowRecord(const WindowRecord&) = delete;
    WindowRecord& operator=(const WindowRecord&) = delete;

    Window window;

    // The record as the window stands now.
    WindowState current() const;
    // A tab whose program runs on without the window (or was lost), kept so that a later start
    // finds it again; none for one that ends with the window, or while everything stops to quit.
    std::optional<WindowState::Unended> unendedEntry(const SessionSummary& summary) const;
    // A tab whose agent saved nothing (by the runner's one rule) and whose program has ended, kept
    // with its agent and folder so that it comes back even when the store holds no row for it.
    std::optional<WindowState::SavedNothing> savedNothingEntry(const SessionSummary& summary) const;

private:
    const Parts parts_;
    const SessionBrowserModel& browser_;
    const WorkspaceFiles& files_;
};

}  // namespace kestrow
