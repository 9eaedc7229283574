#pragma once

#include "KestrowUI/Base/Observable.h"

#include <QRect>

#include <optional>
#include <string>

namespace kestrow {

// The frame an arrangement of several windows asks a window to take, with a serial that only
// grows.
struct FrameRequest {
    QRect frame;
    int serial = 0;
    bool operator==(const FrameRequest&) const = default;
};

// What the keeper of a main window's frame needs of the window's model: whether the placement is
// known yet, the saved frame to restore, the frame an arrangement asks for, and the frame the
// window has now (saved with the window). The window's model answers. Main thread only.
class WindowFrameHost {
public:
    virtual ~WindowFrameHost() = default;

    virtual Observable<bool>& placementIsKnown() = 0;
    // The frame text to restore once (cleared when applied).
    virtual Observable<std::optional<std::string>>& frameToApply() = 0;
    // The arrangement's frame (cleared when applied, while it is still the one asked for).
    virtual Observable<std::optional<FrameRequest>>& arrangementToApply() = 0;
    virtual Observable<std::optional<std::string>>& windowFrame() = 0;
    virtual void saveWindowState() = 0;
};

}  // namespace kestrow
