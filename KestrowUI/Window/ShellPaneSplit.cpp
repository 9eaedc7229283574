#include "KestrowUI/Window/ShellPaneSplit.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Window/ShellPane.h"
#include "KestrowUI/Window/ShellsHost.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

constexpr double narrowestShare = 0.15;
constexpr double widestShare = 0.85;

}  // namespace

ShellPaneSplit::ShellPaneSplit(std::shared_ptr<ShellsHost> host, QWidget* sessionContent, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), host_(std::move(host)) {
    setObjectName("shellPaneSplit");
    setChildrenCollapsible(false);
    setHandleWidth(1);
    addWidget(sessionContent);
    connect(this, &QSplitter::splitterMoved, this, [this](int, int) {
        if (placing_ || !pane_) return;
        const auto all = sizes();
        const int total = all.value(0) + all.value(1);
        if (total <= 0) return;
        const double share = std::clamp(static_cast<double>(all.value(1)) / total, narrowestShare, widestShare);
        if (std::abs(share - host_->shellFraction()) <= 0.001) return;
        host_->dragShellFraction(share);
    });
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void ShellPaneSplit::render() {
    const bool beside = host_->shellPlacement() == WorkspaceFiles::Placement::beside;
    setOrientation(beside ? Qt::Horizontal : Qt::Vertical);
    const auto owner = host_->frontShellOwner();
    const bool shows = host_->showsShells();
    if (!shows || !owner || (pane_ && pane_->owner() != *owner)) {
        if (pane_) pane_->deleteLater();
        pane_ = nullptr;
    }
    if (const auto front = shows && owner && !pane_ ? host_->frontSession() : std::nullopt) {
        pane_ = new ShellPane(host_, *front, this);
        if (beside) pane_->setMinimumWidth(static_cast<int>(ShellsHost::besideWidth));
        addWidget(pane_);
    }
    if (pane_) pane_->setMinimumWidth(beside ? static_cast<int>(ShellsHost::besideWidth) : 0);
    applyFraction();
}

void ShellPaneSplit::applyFraction() {
    if (!pane_) return;
    const int total = orientation() == Qt::Horizontal ? width() : height();
    if (total <= 0) return;
    const int paneSize = static_cast<int>(total * std::clamp(host_->shellFraction(), narrowestShare, widestShare));
    placing_ = true;
    setSizes({total - paneSize, paneSize});
    placing_ = false;
}

}  // namespace kestrow
