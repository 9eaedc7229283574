#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ConversationTurns.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>
#include <string>

namespace kestrow {

// The colours and font a preview's rows take from the session's terminal; none without a runner
// (the rows then use the desktop's colours and a monospaced font).
struct PreviewLook {
    QColor background;
    QColor foreground;
    QFont font;
    bool isDark = true;
};

// One turn of a conversation drawn as in the terminal it stands for: the person's prompt marked
// with "›" on a faint band of the terminal's foreground, the agent's answer as plain text, and a
// mark the agent left on the person's side (an interruption) faint and in italics.
class TurnView : public QWidget {
    Q_OBJECT

public:
    TurnView(const ConversationTurn& turn, const std::optional<PreviewLook>& look, QWidget* parent = nullptr);

    // The person's prompts stand out from the answers: brighter on a dark terminal, darker on a
    // light one; without a look, primary against secondary.
    static QColor textColour(ConversationTurn::Role role, const std::optional<PreviewLook>& look, const QPalette& palette);
    static std::string spoken(const ConversationTurn& turn);
    // A turn on the person's side that the agent wrote itself (its interruption mark).
    static bool isAgentsMark(const ConversationTurn& turn);
    static QColor markColour(const std::optional<PreviewLook>& look, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isUser_ = false;
    QColor stroke_;
};

// The rule with a caption where the conversation continued in a new transcript file.
class SegmentDivider : public QWidget {
    Q_OBJECT

public:
    SegmentDivider(const std::optional<Date>& startedAt, const std::optional<PreviewLook>& look, QWidget* parent = nullptr);
    static std::string label(const std::optional<Date>& startedAt);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor stroke_;
    int captionLeft_ = 0;
    int captionRight_ = 0;
};

}  // namespace kestrow
