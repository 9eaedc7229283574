#pragma once

#include "KestrowModel/QueuedPrompt.h"

#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

namespace kestrow {

// The prompts the person typed while the agent was busy and that it has not taken up yet, shown
// between the preview's turns and its resume bar; nothing at all when none waits.
class QueuedPromptsView : public QWidget {
    Q_OBJECT

public:
    explicit QueuedPromptsView(QWidget* parent = nullptr);
    void show(const std::vector<QueuedPrompt>& prompts, const QColor& foreground);
    static std::string header(std::size_t count);
};

}  // namespace kestrow
