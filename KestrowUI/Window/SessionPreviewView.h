#pragma once

#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/QueuedPrompt.h"

#include <QScrollArea>

#include <string>
#include <vector>

class QVBoxLayout;

namespace kestrow {

// The read-only preview of a session without a terminal: its last turns, oldest at the top, and
// the prompts queued for it.
class SessionPreviewView : public QScrollArea {
    Q_OBJECT

public:
    explicit SessionPreviewView(QWidget* parent = nullptr);
    void show(const std::string& title, const std::vector<ConversationTurn>& oldestFirst,
              const std::vector<QueuedPrompt>& queued, bool loading);

    static std::string roleTitle(ConversationTurn::Role role);

private:
    QWidget* page_ = nullptr;
    QVBoxLayout* turns_ = nullptr;
};

}  // namespace kestrow
