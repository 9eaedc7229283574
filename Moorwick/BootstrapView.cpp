#include "Moorwick/BootstrapView.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "Moorwick/Bootstrap.h"
#include "Moorwick/LaunchMetrics.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrow {

namespace {

constexpr int minimumContentWidth = 480;

QLabel* centredLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

BootstrapView::BootstrapView(Bootstrap& bootstrap, QWidget* parent, WindowID window)
    : QWidget(parent), bootstrap_(bootstrap), window_(std::move(window)) {
    setObjectName("bootstrapView");
    setMinimumHeight(400);
    pages_ = new QStackedLayout(this);
    progress_ = makeProgress();
    failure_ = makeFailure();
    pages_->addWidget(progress_);
    pages_->addWidget(failure_);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

BootstrapView::Content BootstrapView::content(const Bootstrap& bootstrap) {
    if (bootstrap.windows()) {
        return Content::root;
    }
    if (bootstrap.failure()) {
        return Content::failure;
    }
    return Content::progress;
}

QWidget* BootstrapView::makeProgress() {
    auto* page = new QWidget(this);
    page->setObjectName("progressPage");
    page->setMinimumWidth(minimumContentWidth);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* bar = new QProgressBar(page);
    bar->setObjectName("progressIndicator");
    // Indeterminate: start-up cannot tell how far it is.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(240);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    QLabel* title = centredLabel(page, "progressTitle");
    title->setText(QString::fromUtf8(progressTitle));
    layout->addWidget(title);
    layout->addStretch(1);
    return page;
}

QWidget* BootstrapView::makeFailure() {
    auto* page = new QWidget(this);
    page->setObjectName("failurePage");
    page->setMinimumWidth(minimumContentWidth);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setObjectName("failureIcon");
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    layout->addWidget(icon);
    failureTitle_ = centredLabel(page, "failureTitle");
    QFont large = failureTitle_->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setWeight(QFont::DemiBold);
    failureTitle_->setFont(large);
    layout->addWidget(failureTitle_);
    failureDetail_ = centredLabel(page, "failureDetail");
    failureDetail_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(failureDetail_);
    layout->addStretch(1);
    return page;
}

void BootstrapView::render() {
    shown_ = content(bootstrap_);
    switch (shown_) {
        case Content::root:
            if (root_ == nullptr) {
                root_ = bootstrap_.windows()->rootView(window_, this);
                pages_->addWidget(root_);
            }
            pages_->setCurrentWidget(root_);
            if (isVisible()) {
                LaunchMetrics::recordRootShown();
            }
            break;
        case Content::failure: {
            const KestrowError& error = *bootstrap_.failure();
            failureTitle_->setText(QString::fromStdString(error.message()));
            failureDetail_->setText(QString::fromStdString(error.recoverySuggestion().value_or("")));
            failureDetail_->setVisible(error.recoverySuggestion().has_value());
            pages_->setCurrentWidget(failure_);
            break;
        }
        case Content::progress:
            pages_->setCurrentWidget(progress_);
            break;
    }
}

void BootstrapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    LaunchMetrics::recordWindowShown();
    if (shown_ == Content::root) {
        LaunchMetrics::recordRootShown();
    }
    if (started_) {
        return;
    }
    started_ = true;
    // Set off on the next turn, so that the window draws its progress first.
    QTimer::singleShot(0, this, [this] { bootstrap_.run(); });
}

}  // namespace kestrow
