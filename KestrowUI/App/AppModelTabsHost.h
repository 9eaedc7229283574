/*
 * Declares the adapter between the tab strip and the window's AppModel, so that the strip depends
 * on the TabsHost interface alone.
 */
#pragma once

#include "KestrowUI/Window/TabsHost.h"

#include <memory>

namespace kestrow {

class AppModel;

// The tab strip's view of one window: the window's model answers and acts. Main thread only.
class AppModelTabsHost final : public TabsHost {
public:
    explicit AppModelTabsHost(std::shared_ptr<AppModel> model);

    OpenSessions& openSessions() const override;
    WindowID windowID() const override;
    std::optional<SessionKey> frontKey() const override;
    bool isInTabSelection(const SessionKey& key) const override;
    std::string tabHelp(const SessionSummary& session) const override;
    std::optional<std::string> closeRefusal(const SessionSummary& session) const override;
    std::optional<std::string> stopHelp(const SessionSummary& session) const override;
    // Callers must check for null before each use, unlike openSessions() and timers(), which
    // return references and so require the model to have both.
    SessionRunner* runner() const override;
    Date now() const override;
    AwaitableClock& timers() const override;
    void clickTab(const SessionSummary& session, TabClick click) override;
    void saveWindowState() override;

private:
    // Holds a share of the model, so the model cannot go away while the strip still has this
    // adapter.
    const std::shared_ptr<AppModel> model_;
};

}  // namespace kestrow
