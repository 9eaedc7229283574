#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowUI/Terminal/TerminalAppearance.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>
#include <string>

namespace kestrow {

// One turn of a conversation drawn as in the terminal it stands for: the person's prompt marked
// with "›" on a faint band of the terminal's foreground, the agent's answer as plain text, and a
// mark the agent left on the person's side (an interruption) faint and in italics. Without the
// terminal's appearance (a window without a runner) it takes the window's inks and a monospaced font.
class TurnView : public QWidget {
    Q_OBJECT

public:
    TurnView(const ConversationTurn& turn, const std::optional<TerminalAppearance>& appearance, QWidget* parent = nullptr);

    // The person's prompts stand out from the answers: brighter on a dark terminal, darker on a
    // light one; without an appearance, primary against secondary.
    static QColor textColour(ConversationTurn::Role role, const std::optional<TerminalAppearance>& appearance, const QPalette& palette);
    static std::string spoken(const ConversationTurn& turn);
    // A turn on the person's side that the agent wrote itself (its interruption mark).
    static bool isAgentsMark(const ConversationTurn& turn);
    static QColor markColour(const std::optional<TerminalAppearance>& appearance, const QPalette& palette);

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
    SegmentDivider(const std::optional<Date>& startedAt, const std::optional<TerminalAppearance>& appearance, QWidget* parent = nullptr);
    static std::string label(const std::optional<Date>& startedAt);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor stroke_;
    int captionLeft_ = 0;
    int captionRight_ = 0;
};

}  // namespace kestrow
