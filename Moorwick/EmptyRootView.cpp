/*
 * Stacks a large title over a dimmed detail line, centred by equal stretches above and below. The
 * static title() and detail() choose the words, and showLaunchFailure() puts them in the labels,
 * both at construction and on each later change.
 */
#include "Moorwick/EmptyRootView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrow {

EmptyRootView::EmptyRootView(QWidget* parent) : QWidget(parent) {
    setObjectName("emptyRoot");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);

    title_ = new QLabel(this);
    title_->setObjectName("emptyRootTitle");
    title_->setAlignment(Qt::AlignCenter);
    QFont large = title_->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setWeight(QFont::DemiBold);
    title_->setFont(large);
    layout->addWidget(title_);

    detail_ = new QLabel(this);
    detail_->setObjectName("emptyRootDetail");
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(detail_);

    layout->addStretch(1);
    // Sets the texts for no failure; both labels must exist by now.
    showLaunchFailure(std::nullopt);
}

std::string EmptyRootView::title(const std::optional<KestrowError>& failure) {
    return failure ? failure->message() : "Your sessions will show here.";
}

std::string EmptyRootView::detail(const std::optional<KestrowError>& failure) {
    if (failure) {
        // A failure without a suggestion gives an empty text, which makes showLaunchFailure() hide
        // the label.
        return failure->recoverySuggestion().value_or("");
    }
    return "Sessions you start, and those the agents keep on this computer, are listed in this window.";
}

void EmptyRootView::showLaunchFailure(const std::optional<KestrowError>& failure) {
    title_->setText(QString::fromStdString(title(failure)));
    const std::string text = detail(failure);
    detail_->setText(QString::fromStdString(text));
    // Set on each call, so a detail hidden for one failure shows again with the next text.
    detail_->setVisible(!text.empty());
}

}  // namespace kestrow
