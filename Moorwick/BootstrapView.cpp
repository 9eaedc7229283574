/*
 * Shows one of four pages in a stacked layout, according to what the bootstrap has published:
 * progress, a failure, a database problem or the window's root view. The constructor builds the
 * first three pages and then the observed render, whose render() asks content() for the page and
 * fills its labels and buttons from the bootstrap. The root view is made later, by the first
 * render that finds the window registry. The first show event queues the bootstrap's run, and the
 * database page's answers go back to the bootstrap, whose changed state brings the next render.
 */
#include "Moorwick/BootstrapView.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Window/TypedAheadKeys.h"
#include "Moorwick/Bootstrap.h"
#include "Moorwick/LaunchMetrics.h"
#include "Moorwick/QuitGuard.h"

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// Word-wrapped labels can shrink very narrow, so the pages built here set this floor under their
// width.
constexpr int minimumContentWidth = 480;

// The parent owns the label, but the caller still has to add it to a layout and give it its text.
// Wrapping lets a long message grow downwards instead of widening the window.
QLabel* centredLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// A page's warning sign and, under it, its large title label, which it returns.
QLabel* addWarningHeading(QWidget* page, QVBoxLayout* layout, const char* iconName, const char* titleName) {
    auto* icon = new QLabel(page);
    icon->setObjectName(iconName);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(page->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    layout->addWidget(icon);
    QLabel* title = centredLabel(page, titleName);
    QFont large = title->font();
    // Scaled from the label's own font instead of a fixed size, so the title keeps its proportion
    // to the text below: a 10-point font gives a 14-point title.
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setWeight(QFont::DemiBold);
    title->setFont(large);
    layout->addWidget(title);
    return title;
}

}  // namespace

// The bootstrap is held by reference, so it must outlive this view. The pages are child widgets
// and go with the view.
BootstrapView::BootstrapView(Bootstrap& bootstrap, QWidget* parent, WindowID window)
    : QWidget(parent), bootstrap_(bootstrap), window_(std::move(window)) {
    setObjectName("bootstrapView");
    setMinimumHeight(400);
    pages_ = new QStackedLayout(this);
    progress_ = makeProgress();
    failure_ = makeFailure();
    damaged_ = makeDamaged();
    // Added first, so the stacked layout shows it until a render chooses another page, in step
    // with shown_ starting at progress.
    pages_->addWidget(progress_);
    pages_->addWidget(failure_);
    pages_->addWidget(damaged_);
    // What is typed before the window's sessions view is there waits for it.
    progress_->setFocusPolicy(Qt::StrongFocus);
    typedAhead_ = new TypedAheadKeys(*progress_, [](const SessionKey&) -> QWidget* { return nullptr; });
    typedAhead_->holdFor(std::nullopt, true);
    progress_->setFocus(Qt::OtherFocusReason);
    // Made last: render() uses the pages, their labels and typedAhead_, so all of them must be set
    // before a render can come.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// The order of the tests ranks the states: with both a failure and a database problem set, the
// answer is failure, and with nothing set start-up is still under way. render() dereferences
// windows(), failure() and damagedDatabase() without a check of its own, so a content may be
// returned only when its value is there.
BootstrapView::Content BootstrapView::content(const Bootstrap& bootstrap) {
    if (bootstrap.windows()) {
        return Content::root;
    }
    if (bootstrap.failure()) {
        return Content::failure;
    }
    if (bootstrap.damagedDatabase()) {
        return Content::damagedDatabase;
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

// The labels start empty; render() fills them from the error when it chooses this page.
QWidget* BootstrapView::makeFailure() {
    auto* page = new QWidget(this);
    page->setObjectName("failurePage");
    page->setMinimumWidth(minimumContentWidth);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    failureTitle_ = addWarningHeading(page, layout, "failureIcon", "failureTitle");
    failureDetail_ = centredLabel(page, "failureDetail");
    // A palette role instead of a fixed colour, so the detail follows a change of theme.
    failureDetail_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(failureDetail_);
    layout->addStretch(1);
    return page;
}

// The reason stands in mid-sentence and gets its full stop here, so it should come without one:
// "the disk is full" with the kind full gives "Moorwick can't use its session database: the disk
// is full."
std::string BootstrapView::damagedTitle(const std::string& reason, DatabaseProblem::Kind kind) {
    const char* verb = kind == DatabaseProblem::Kind::damaged ? "read" : "use";
    return std::string("Moorwick can’t ") + verb + " its session database: " + reason + ".";
}

namespace {

// The database file that a kept name stands for: the kept name is the file's with the time after it.
std::string databaseFileOf(const std::filesystem::path& aside) {
    const std::string name = aside.filename().string();
    // The last mark is the one cut off: "/data/index.db.damaged-1200" gives "/data/index.db". A
    // name without the mark comes back whole, because rfind then gives npos and substr takes
    // everything.
    return (aside.parent_path() / name.substr(0, name.rfind(".damaged-"))).string();
}

}  // namespace

// The kept name is the one path passed in; texts about the file where it stands derive its path
// from that name. The buttons are chosen apart from this, by offersNewIndex() and offersRetry(),
// so a change to either must be matched in these words.
std::string BootstrapView::damagedDetail(const std::filesystem::path& aside, DatabaseProblem::Kind kind,
                                         bool sessionsRun) {
    const std::string kept = "“" + aside.filename().string() + "” in " + aside.parent_path().string();
    // Starts with a space because it follows a finished sentence; without running sessions it is
    // empty and the text ends there.
    const std::string meanwhile = sessionsRun ? " Your sessions go on running in tmux meanwhile." : "";
    // What a new index is, and what it takes back when sessions run in tmux.
    const std::string newIndex = sessionsRun ? "your sessions go on running in tmux, and the new index takes them back; "
                                               "it is made again from the agents’ transcripts"
                                             : "it is made again from the agents’ transcripts";
    switch (kind) {
        // Goes on to the text after the switch. A kind added without a case would end up there too
        // and be described as damage.
        case DatabaseProblem::Kind::damaged:
            break;
        case DatabaseProblem::Kind::newer:
            return "Open the newer version to go on with it. Or start a new index here: " + newIndex +
                   ". The file is kept unchanged as " + kept +
                   ", for the newer version to open again. Quit to leave everything as it is.";
        // For this kind and the next three (busy, full, unreadable) the remedy lies outside the
        // application, so their texts end in trying again and mention no new index and no kept
        // file.
        case DatabaseProblem::Kind::unwritable:
            return "Your account must be able to write the file and its folder, " + aside.parent_path().string() +
                   ". Mend that, then try again." + meanwhile;
        case DatabaseProblem::Kind::busy:
            return "Another program holds " + databaseFileOf(aside) +
                   " open for writing. Close that program, then try again." + meanwhile;
        case DatabaseProblem::Kind::full:
            return "There is no room left on the disk that holds " + databaseFileOf(aside) +
                   ". Make room on it, then try again." + meanwhile;
        case DatabaseProblem::Kind::unreadable:
            return "The disk that holds " + databaseFileOf(aside) +
                   " failed to read or write it, although it has room. Check the disk, then try again." + meanwhile;
        case DatabaseProblem::Kind::folderInTheWay:
            // The kept name is the database file's with the time after it.
            return "The folder “" + aside.filename().string().substr(0, aside.filename().string().rfind(".damaged-")) +
                   "” in " + aside.parent_path().string() +
                   " stands where the database file belongs. Move it aside to start a new index: " + newIndex +
                   ". The folder is kept, with everything in it, as " + kept + ". Quit to leave everything as it is.";
    }
    // Says what newIndex says, but worded to open a sentence, where newIndex continues one after a
    // colon.
    const std::string fresh = sessionsRun ? "Your sessions go on running in tmux, and a new index takes them back; it "
                                            "is made again from the agents’ transcripts"
                                          : "A new index is made again from the agents’ transcripts";
    return fresh + ". The damaged file is kept as " + kept +
           ", with the names, projects and themes it holds. Quit to leave everything as it is.";
}

// Both answer buttons are made up front and render() shows the ones the problem offers; the quit
// button stays for every kind.
QWidget* BootstrapView::makeDamaged() {
    auto* page = new QWidget(this);
    page->setObjectName("damagedDatabasePage");
    page->setMinimumWidth(minimumContentWidth);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    damagedTitle_ = addWarningHeading(page, layout, "damagedIcon", "damagedTitle");
    damagedDetail_ = centredLabel(page, "damagedDetail");
    // Wrapped in a row of its own: an aligned label would keep its one-line height and clip.
    damagedDetail_->setMaximumWidth(640);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    // The label gets four parts of the width against one for each side, up to its maximum: a row
    // 600 wide leaves it about 400.
    row->addWidget(damagedDetail_, 4);
    row->addStretch(1);
    layout->addLayout(row);
    newIndexButton_ = new QPushButton(QString::fromUtf8(newIndexTitle), page);
    newIndexButton_->setObjectName("startNewIndexButton");
    // With the view as context the connection ends when the view does, so the lambda cannot run on
    // a destroyed one. The click changes nothing on the page itself; that waits for a render.
    connect(newIndexButton_, &QPushButton::clicked, this, [this] { bootstrap_.startNewIndex(); });
    layout->addWidget(newIndexButton_, 0, Qt::AlignHCenter);
    retryButton_ = new QPushButton(QString::fromUtf8(retryTitle), page);
    retryButton_->setObjectName("retryDatabaseButton");
    connect(retryButton_, &QPushButton::clicked, this, [this] { bootstrap_.retryDatabase(); });
    layout->addWidget(retryButton_, 0, Qt::AlignHCenter);
    // The page says "Quit to leave everything as it is", and there is no menu bar yet to quit from.
    quitButton_ = new QPushButton(QString::fromUtf8(quitTitle), page);
    quitButton_->setObjectName("quitButton");
    // The shortcut of Quit Moorwick in the window's menu.
    quitButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    connect(quitButton_, &QPushButton::clicked, this, [] { QuitGuard::terminate(); });
    layout->addWidget(quitButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// Can run many times, so the failure and database branches set their page's whole state anew,
// while the root view is made once and kept. shown_ is stored because showEvent() reads it later.
void BootstrapView::render() {
    shown_ = content(bootstrap_);
    switch (shown_) {
        case Content::root:
            // A later render must reuse the view, not ask the registry for another and stack a
            // second page.
            if (root_ == nullptr) {
                root_ = bootstrap_.windows()->rootView(window_, this);
                pages_->addWidget(root_);
            }
            pages_->setCurrentWidget(root_);
            // The sessions view's own holder has the keyboard now, as the window restores its front.
            if (QWidget* holder = window()->focusWidget(); holder && holder != progress_) {
                typedAhead_->handTo(*holder);
            }
            typedAhead_->holdFor(std::nullopt);
            // A root chosen while the window is hidden has not been seen yet; showEvent() records
            // it when the window appears.
            if (isVisible()) {
                LaunchMetrics::recordRootShown();
            }
            break;
        case Content::failure: {
            const KestrowError& error = *bootstrap_.failure();
            failureTitle_->setText(QString::fromStdString(error.message()));
            failureDetail_->setText(QString::fromStdString(error.recoverySuggestion().value_or("")));
            // An error without a suggestion has an empty detail, so the label is hidden and takes
            // no room.
            failureDetail_->setVisible(error.recoverySuggestion().has_value());
            pages_->setCurrentWidget(failure_);
            break;
        }
        case Content::damagedDatabase: {
            const Bootstrap::DatabaseDamage& damage = *bootstrap_.damagedDatabase();
            // Rebuilt from the damage record so that DatabaseProblem's own rules choose the
            // buttons, not a second list of kinds here.
            const DatabaseProblem problem{damage.kind, damage.reason};
            damagedTitle_->setText(QString::fromStdString(damagedTitle(damage.reason, damage.kind)));
            damagedDetail_->setText(QString::fromStdString(damagedDetail(damage.aside, damage.kind, damage.sessionsRun)));
            newIndexButton_->setVisible(problem.offersNewIndex());
            retryButton_->setVisible(problem.offersRetry());
            pages_->setCurrentWidget(damaged_);
            // The answer the problem offers has the keyboard: Return gives it.
            QPushButton* answer = problem.offersNewIndex() ? newIndexButton_ : retryButton_;
            // Both flags are written each time, so an answer chosen for an earlier problem does
            // not stay the default when another kind follows.
            newIndexButton_->setDefault(answer == newIndexButton_);
            retryButton_->setDefault(answer == retryButton_);
            answer->setFocus();
            break;
        }
        case Content::progress:
            pages_->setCurrentWidget(progress_);
            break;
    }
}

// Show events can come again, as when a hidden window is reopened. The metrics calls then repeat,
// while started_ lets only the first event go on to the bootstrap.
void BootstrapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    LaunchMetrics::recordWindowShown();
    if (shown_ == Content::root) {
        LaunchMetrics::recordRootShown();
    }
    if (started_) {
        return;
    }
    // Set before the timer is queued, so another show event arriving before it fires cannot queue
    // a second run.
    started_ = true;
    // Set off on the next turn, so that the window draws its progress first.
    QTimer::singleShot(0, this, [this] { bootstrap_.run(); });
}

}  // namespace kestrow
