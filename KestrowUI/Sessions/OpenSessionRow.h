#pragma once

#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Sessions/CloseOrStopButton.h"
#include "KestrowUI/Sessions/LiveDot.h"
#include "KestrowUI/Sessions/SessionListHost.h"

#include <optional>
#include <string>

namespace kestrow {

// Everything one row of the open sessions shows, worked out from the window's facts without
// drawing: the section only paints these values, and tests read them.
struct OpenSessionRow {
    enum class Trailing { nothing, shortcut, closeButton, stopping };
    enum class Backdrop { none, inFront, selected };

    static constexpr const char* pinHelp = "Pinned. It stays listed until it is unpinned.";
    static constexpr const char* shownElsewhereHelp = "In another window. Click to bring it to the front.";

    explicit OpenSessionRow(SessionSummary shown) : session(std::move(shown)) {}

    SessionSummary session;
    int index = 0;
    LiveDot dot;
    bool isRunning = false;
    // Its stop waits for its program to end: the row says so where its shortcut stands.
    bool isStopping = false;
    std::string folderLine;
    std::string title;
    std::optional<Attention> attention;
    std::optional<MachineBadge> machine;
    bool isShownElsewhere = false;
    bool isPinnedHere = false;
    Trailing trailing = Trailing::nothing;
    // The close-or-stop button's symbol, help and spoken name while it shows.
    CloseOrStopButton::Face closeFace{};
    // "Alt+3": the shortcut that brings the row's session to the front.
    std::string shortcutText;
    double textOpacity = 1;
    Backdrop backdrop = Backdrop::none;
    TerminalTheme theme = TerminalTheme::kestrowLight();
    double outlineWidth = 0;
    std::string help;
    std::string accessibilityLabel;

    bool operator==(const OpenSessionRow&) const = default;

    static OpenSessionRow make(const SessionListHost& host, const SessionSummary& session, int index, Date now,
                               bool isHovering, bool isDropTarget = false, bool increasedContrast = false);
    // The text opacity of a fade level (0 to 3), softened under increased contrast.
    static double textOpacityFor(int fade, bool increasedContrast);
};

}  // namespace kestrow
