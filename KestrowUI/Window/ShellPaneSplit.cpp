#include "KestrowUI/Window/ShellPaneSplit.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Window/ShellPane.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

constexpr double narrowestShare = 0.15;
constexpr double widestShare = 0.85;

}  // namespace

ShellPaneSplit::ShellPaneSplit(std::shared_ptr<AppModel> model, QWidget* sessionContent, QWidget* parent)
    : QSplitter(Qt::Vertical, parent), model_(std::move(model)) {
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
        if (std::abs(share - model_->shellFraction.get()) <= 0.001) return;
        model_->shellFraction.set(share);
        model_->saveWindowState();
    });
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void ShellPaneSplit::render() {
    const bool beside = model_->shellPlacement.get() == WorkspaceFiles::Placement::beside;
    setOrientation(beside ? Qt::Horizontal : Qt::Vertical);
    const auto owner = model_->frontShellOwner();
    const bool shows = model_->showsShells();
    if (!shows || !owner || (pane_ && pane_->owner() != *owner)) {
        if (pane_) pane_->deleteLater();
        pane_ = nullptr;
    }
    if (shows && owner && !pane_ && model_->openSession()) {
        pane_ = new ShellPane(model_, *model_->openSession(), this);
        if (beside) pane_->setMinimumWidth(static_cast<int>(AppModel::shellsBesideWidth));
        addWidget(pane_);
    }
    if (pane_) pane_->setMinimumWidth(beside ? static_cast<int>(AppModel::shellsBesideWidth) : 0);
    applyFraction();
}

void ShellPaneSplit::applyFraction() {
    if (!pane_) return;
    const int total = orientation() == Qt::Horizontal ? width() : height();
    if (total <= 0) return;
    const int paneSize = static_cast<int>(total * std::clamp(model_->shellFraction.get(), narrowestShare, widestShare));
    placing_ = true;
    setSizes({total - paneSize, paneSize});
    placing_ = false;
}

}  // namespace kestrow
