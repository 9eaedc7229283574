#pragma once

// moc cannot read the standard library's concepts; it needs none of this.
#ifndef Q_MOC_RUN
#include "KestrowCore/Store/DatabaseProblem.h"
#include "KestrowUI/Common/WindowID.h"
#endif

#include <QWidget>

#include <filesystem>
#include <string>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace kestrow {

class Bootstrap;
class ObservedRender;
class TypedAheadKeys;

// The content of every main window: progress while start-up runs, what keeps start-up from the
// session database with its way forward while start-up waits for the person's word, the start-up failure when it
// failed before the window registry exists, and the window's root view once the registry is
// published. It decides on every render from two observed members of the bootstrap, so it switches
// by itself. The first time it is shown it sets start-up off; only the first run does the work.
class BootstrapView : public QWidget {
    Q_OBJECT

public:
    enum class Content { progress, damagedDatabase, failure, root };

    // `window`: the main window it is the content of.
    BootstrapView(Bootstrap& bootstrap, QWidget* parent = nullptr, WindowID window = WindowID::primary());

    // The registry first, then the failure: a failure recorded after the registry exists leaves the
    // root view in place.
    static Content content(const Bootstrap& bootstrap);
    Content shown() const { return shown_; }

    static constexpr const char* progressTitle = "Opening your sessions…";
    static constexpr const char* newIndexTitle = "Move Aside and Start a New Index";
    static constexpr const char* retryTitle = "Try Again";
    static constexpr const char* quitTitle = "Quit";
    // What the database page says: what happened, then what the button does and what stays where
    // (the kept file, the sessions in tmux: said only while sessions run there).
    static std::string damagedTitle(const std::string& reason,
                                    DatabaseProblem::Kind kind = DatabaseProblem::Kind::damaged);
    static std::string damagedDetail(const std::filesystem::path& aside,
                                     DatabaseProblem::Kind kind = DatabaseProblem::Kind::damaged,
                                     bool sessionsRun = true);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    QWidget* makeProgress();
    QWidget* makeFailure();
    QWidget* makeDamaged();

    Bootstrap& bootstrap_;
    WindowID window_;
    QStackedLayout* pages_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* failure_ = nullptr;
    QLabel* failureTitle_ = nullptr;
    QLabel* failureDetail_ = nullptr;
    QWidget* damaged_ = nullptr;
    QLabel* damagedTitle_ = nullptr;
    QLabel* damagedDetail_ = nullptr;
    QPushButton* newIndexButton_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    QWidget* root_ = nullptr;
    TypedAheadKeys* typedAhead_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    Content shown_ = Content::progress;
    bool started_ = false;
};

}  // namespace kestrow
