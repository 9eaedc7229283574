#pragma once

#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/QueuedPrompt.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Window/ResumeBar.h"
#include "KestrowUI/Window/TurnView.h"

#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrow {

class QueuedPromptsView;

// The read-only preview of a session without a terminal: its last turns (oldest at the top,
// newest in sight), the prompts still queued for it and the bar that resumes it, in the colours
// of the terminal it stands for. Rows are made only for the turns in sight and about a view's
// height on either side, never more than `mostRows`, as the person scrolls; reaching the oldest
// or newest turn given asks for the page beyond it.
class SessionPreviewView : public QWidget {
    Q_OBJECT

public:
    // The wait for a machine's transcript copy, as the window model words it.
    struct CopyWords {
        std::string text;
        bool isCopying = false;
        bool operator==(const CopyWords&) const = default;
    };

    struct Shown {
        std::optional<SessionKey> key{};
        std::vector<ConversationTurn> oldestFirst{};
        std::vector<QueuedPrompt> queued{};
        bool loading = false;
        std::optional<CopyWords> copy{};
        // The session terminal's look, through the runner; none without a runner.
        std::optional<TerminalAppearance> appearance{};
        // None: no bar (a session the window knows nothing more of).
        std::optional<ResumeBar::State> bar{};
        // The conversation goes on beyond the first or the last turn given.
        bool hasOlder = false;
        bool hasNewer = false;
    };

    static constexpr std::size_t mostRows = 90;
    // What one turn of the event loop spends on rows beyond the sight before leaving the rest
    // to the next turn.
    static constexpr int marginMillisecondsPerTurn = 3;

    // The words over the turns: the copy wait wins even over turns; then nothing while there are
    // turns or while loading; else that there is nothing yet.
    static std::optional<std::string> status(const std::optional<CopyWords>& copy, bool hasTurns, bool loading);
    // Top padding of the row at `position` (oldest first): none for the first row and for a row
    // that starts a new transcript file, else 20 before a prompt and 8 before an answer.
    static int topPadding(const std::vector<ConversationTurn>& oldestFirst, std::size_t position);
    static bool startsSegment(const std::vector<ConversationTurn>& oldestFirst, std::size_t position);
    // The colour scheme of the turns and their scroll bars: the terminal's darkness, or the
    // window's without an appearance.
    static bool isDarkScheme(const std::optional<TerminalAppearance>& appearance, const QPalette& window);

    explicit SessionPreviewView(QWidget* parent = nullptr);
    void show(const Shown& shown);
    ResumeBar* resumeBar() const { return bar_; }
    QLabel* statusLabel() const { return status_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // The person has scrolled to the first or the last turn given while there are more.
    std::function<void()> onReachOlder;
    std::function<void()> onReachNewer;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A row made for the turn with `id`, as it stood when made: the spacing above it and its
    // divider depend on the turn before it, which a page read later may change.
    struct Row {
        int id = 0;
        bool startsSegment = false;
        int padding = 0;
        QWidget* widget = nullptr;
        int height = 0;  // for the rows' width
    };

    void rebuildRows(const Shown& shown);
    // Keeps the rows of the turns still given, at their new places, and remakes those whose
    // turn before changed; false when none of them is given any more.
    bool keepRows();
    QWidget* makeRow(std::size_t position, Row& row);
    void addRow(std::size_t position, bool atTop);
    void removeRow(bool atTop);
    // Rows for what is in sight and a view's height on either side, and asks for more turns at
    // the ends.
    void fill();
    void fillLater();
    void trimRows();
    void scrolled();
    int measured(QWidget* row) const;
    int rowsHeight() const;
    // Sizes the page to the rows and stands them one under the other, the last at its bottom.
    void placeRows();
    void placeStatus();

    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    static constexpr int sideMargin = 8, topMargin = 16, bottomMargin = 14;
    int rowWidth_ = 0;
    // The rows made: for the turns shownTurns_[firstRow_] onwards, oldest first.
    std::deque<Row> rows_;
    std::size_t firstRow_ = 0;
    std::optional<TerminalAppearance> appearance_;
    bool hasOlder_ = false;
    bool hasNewer_ = false;
    bool filling_ = false;
    QTimer refill_;
    // The view stays at its bottom as the page changes height, until the person scrolls up.
    bool atBottom_ = true;
    QLabel* status_ = nullptr;
    QueuedPromptsView* queued_ = nullptr;
    ResumeBar* bar_ = nullptr;
    QColor background_;
    std::optional<SessionKey> shownKey_;
    std::vector<ConversationTurn> shownTurns_;
};

}  // namespace kestrow
