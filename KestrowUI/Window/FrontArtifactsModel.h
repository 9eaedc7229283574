#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/SessionArtifact.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Window/ArtifactsHost.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

class SessionStore;
class WallClock;

// The pages the session in front of one window published or opened, read from the store as the
// front changes and as the list brings new rows, and opening or copying one. One per window,
// made and wired by the window's model. Main thread only; the reads run off it.
class FrontArtifactsModel final : public ArtifactsHost, public std::enable_shared_from_this<FrontArtifactsModel> {
public:
    // What the artifacts need of their window; each hook answers nothing and does nothing once
    // the window has gone.
    struct Window {
        std::function<std::optional<SessionSummary>()> front = [] { return std::optional<SessionSummary>(); };
        // The window's opener of links, looked up at each open since the window may replace it.
        std::function<void(const QUrl&)> openLink = [](const QUrl&) {};
    };

    FrontArtifactsModel(std::shared_ptr<SessionStore> store, std::shared_ptr<const WallClock> clock);
    FrontArtifactsModel(const FrontArtifactsModel&) = delete;
    FrontArtifactsModel& operator=(const FrontArtifactsModel&) = delete;

    Window window;

    Observable<std::vector<SessionArtifact>> artifacts;
    // The session the list was read for; none when the front has no pages to read (none in front,
    // or an agent that publishes none).
    std::optional<SessionKey> frontArtifactsKey;

    void readFrontArtifacts();
    void openArtifact(const SessionArtifact& artifact) override;
    void copyLink(const SessionArtifact& artifact) override;
    // The window closes: a read under way ends without showing anything.
    void stop();

    std::vector<SessionArtifact> frontArtifacts() const override { return artifacts.get(); }
    Date now() const override;

private:
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<const WallClock> clock_;
    UITask read_;
};

}  // namespace kestrow
