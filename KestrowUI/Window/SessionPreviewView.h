#pragma once

#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/QueuedPrompt.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Window/ResumeBar.h"
#include "KestrowUI/Window/TurnView.h"

#include <QWidget>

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
// of the terminal it stands for.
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
        std::optional<PreviewLook> look{};
        // None: no bar (a session the window knows nothing more of).
        std::optional<ResumeBar::State> bar{};
    };

    // The words over the turns: the copy wait wins even over turns; then nothing while there are
    // turns or while loading; else that there is nothing yet.
    static std::optional<std::string> status(const std::optional<CopyWords>& copy, bool hasTurns, bool loading);
    // Top padding of the row at `position` (oldest first): none for the first row and for a row
    // that starts a new transcript file, else 20 before a prompt and 8 before an answer.
    static int topPadding(const std::vector<ConversationTurn>& oldestFirst, std::size_t position);
    static bool startsSegment(const std::vector<ConversationTurn>& oldestFirst, std::size_t position);

    explicit SessionPreviewView(QWidget* parent = nullptr);
    void show(const Shown& shown);
    ResumeBar* resumeBar() const { return bar_; }
    QLabel* statusLabel() const { return status_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildRows(const Shown& shown);
    void placeStatus();

    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    QLabel* status_ = nullptr;
    QueuedPromptsView* queued_ = nullptr;
    ResumeBar* bar_ = nullptr;
    QColor background_;
    std::optional<SessionKey> shownKey_;
    std::vector<ConversationTurn> shownTurns_;
};

}  // namespace kestrow
