#pragma once

#include "KestrowUI/Windows/WindowRegistryHost.h"

namespace kestrow {

class AppModel;

// The registry's view of one main window: which window it is, what it shows and holds, how it is
// arranged, saved and stopped, each answered from one of the window's area models. Lives as long
// as the window's model that holds it. Main thread only.
class AppModelRegistryView final : public WindowRegistryHost {
public:
    explicit AppModelRegistryView(AppModel& model) : model_(model) {}

    // The window's model behind a view the registry holds; none for another kind of window.
    static std::shared_ptr<AppModel> modelOf(const std::shared_ptr<WindowRegistryHost>& window);

    const WindowID& identifier() const override;
    void joinRegistry(std::weak_ptr<WindowRegistry> registry) override;
    void setLaunchFailure(const std::optional<KestrowError>& failure) override;
    void takePlaceOf(const WindowID& saved) override;

    const std::optional<SessionSummary>& openSession() const override;
    void setOpenSession(std::optional<SessionSummary> session) override;
    const std::vector<SessionSummary>& openTabs() const override;
    std::string folderName(const ProjectRef& project) const override;
    bool holds(const SessionKey& key) const override;
    bool isShowing(const SessionKey& execution) const override;
    void clearListSelection() override;
    void clearTabSelection() override;

    PaneLayout paneLayout() const override;
    std::optional<FrameRequest> frameAsked() const override;
    // Fits the panes to a frame an arrangement chose and asks the window to take it: a narrow
    // frame hides the list and puts the front's shells below rather than beside.
    void arrange(const QRect& frame, std::optional<bool> showingList, const std::optional<PaneLayout>& restoring) override;
    void showArrangementNotice(std::optional<std::string> text) override;

    void saveWindowState() override;
    void flushWindowState() override;
    QCoro::Task<> saveForQuit() override;
    void stop() override;
    // A secondary window closed for good loses its record; any other keeps it, written at once.
    void stopWindow() override;

    void takeKeyboard(const SessionKey& key) override;
    void relinquish(const SessionKey& key, const std::set<SessionKey>& avoiding) override;
    void follow(const SessionKey& old, const SessionSummary& summary) override;
    void frontFollowsItsTab() override;

private:
    // Whether closing the window removes its record: a secondary window's, unless the
    // application is quitting.
    bool closingForGood() const;

    AppModel& model_;
};

}  // namespace kestrow
