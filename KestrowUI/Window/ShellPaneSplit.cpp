/*
 * Shows a ShellPane next to the session content while the host shows shells and a session is in
 * front. render() drops the pane when the shells hide or the front owner changes, may build its
 * successor in the same pass, then passes the layout to EditorSplit. Drags go back to the host
 * under the same clamp.
 */
#include "KestrowUI/Window/ShellPaneSplit.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Shells/ShellsHost.h"
#include "KestrowUI/Window/ShellPane.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

constexpr double narrowestShare = 0.15;
constexpr double widestShare = 0.85;

}  // namespace

ShellPaneSplit::ShellPaneSplit(std::shared_ptr<ShellsHost> host, QWidget* sessionContent, QWidget* parent)
    : EditorSplit(sessionContent, nullptr,
                  [this](double share) {
                      share = std::clamp(share, narrowestShare, widestShare);
                      // A drag to 0.05 clamps to 0.15; if the host already holds 0.15, nothing is
                      // sent.
                      if (std::abs(share - host_->fraction()) <= 0.001) return;
                      host_->dragShellFraction(share);
                  },
                  parent),
      host_(std::move(host)) {
    setObjectName("shellPaneSplit");
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void ShellPaneSplit::render() {
    const auto owner = host_->frontShellOwner();
    const bool shows = host_->showsShells();
    if (!shows || !owner || (pane_ && pane_->owner() != *owner)) {
        if (pane_) {
            // Detached before the deferred delete, so the split stops using the pane at once.
            setEditor(nullptr);
            pane_->deleteLater();
        }
        pane_ = nullptr;
    }
    if (const auto front = shows && owner && !pane_ ? host_->frontSession() : std::nullopt) {
        pane_ = new ShellPane(host_, *front, this);
        setEditor(pane_);
    }
    set({host_->placement(), std::clamp(host_->fraction(), narrowestShare, widestShare), pane_ != nullptr,
         ShellsHost::besideWidth, resetShare});
}

}  // namespace kestrow
