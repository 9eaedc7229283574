#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Windows/PaneLayout.h"
#include "KestrowUI/Windows/WindowFrameHost.h"

#include <QCoro/QCoroTask>

#include <QRect>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class WindowRegistry;

// What the window registry needs of each main window's model: which window it is, what it shows
// and holds, how it is arranged, saved and stopped, and what the windows' models ask of one
// another through the registry. The window's model answers. Main thread only.
class WindowRegistryHost {
public:
    virtual ~WindowRegistryHost() = default;

    virtual const WindowID& identifier() const = 0;
    // Taken into the registry: the registry itself, and the start-up failure every window shows.
    virtual void joinRegistry(std::weak_ptr<WindowRegistry> registry) = 0;
    virtual void setLaunchFailure(const std::optional<KestrowError>& failure) = 0;
    // The saved window that a reopened primary window stands in for.
    virtual void takePlaceOf(const WindowID& saved) = 0;

    // What the window shows and holds.
    virtual const std::optional<SessionSummary>& openSession() const = 0;
    virtual void setOpenSession(std::optional<SessionSummary> session) = 0;
    // The open sessions, in their order.
    virtual const std::vector<SessionSummary>& openTabs() const = 0;
    // The name the window's session list gives a folder.
    virtual std::string folderName(const ProjectRef& project) const { return project.displayName(); }
    virtual bool holds(const SessionKey& key) const = 0;
    virtual bool isShowing(const SessionKey& execution) const = 0;
    virtual void clearListSelection() = 0;
    virtual void clearTabSelection() = 0;

    // Arrangements of several windows.
    // The panes as they stand now, which undoing an arrangement puts back.
    virtual PaneLayout paneLayout() const = 0;
    // The frame an arrangement asked for that the window has not taken yet.
    virtual std::optional<FrameRequest> frameAsked() const = 0;
    virtual void arrange(const QRect& frame, std::optional<bool> showingList, const std::optional<PaneLayout>& restoring) = 0;
    virtual void showArrangementNotice(std::optional<std::string> text) = 0;

    // Saving and stopping.
    virtual void saveWindowState() = 0;
    virtual void flushWindowState() = 0;
    virtual QCoro::Task<> saveForQuit() = 0;
    // Drops the session lists and machine following: the model shows nothing any more.
    virtual void stop() = 0;
    // Tears down what the closed window used.
    virtual void stopWindow() = 0;

    // What another window's model asks of this one.
    virtual void takeKeyboard(const SessionKey& key) = 0;
    virtual void relinquish(const SessionKey& key, const std::set<SessionKey>& avoiding) = 0;
    virtual void follow(const SessionKey& old, const SessionSummary& summary) = 0;
    virtual void frontFollowsItsTab() = 0;
};

}  // namespace kestrow
