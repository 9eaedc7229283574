#pragma once

#include "KestrowUI/Base/LineLimitedLabel.h"

#include <QFrame>
#include <QPointer>
#include <QUndoStack>

#include <memory>

class QLabel;
class QPushButton;

namespace kestrow {

class ProjectsHost;
class ObservedRender;

// The line at the foot of the session list that says what a project edit just did, with Show
// (when the notice has something to reveal) and Undo. It follows the window's project notice,
// hidden while there is none; it writes nothing itself.
class ProjectNoticeBar : public QFrame {
public:
    ProjectNoticeBar(std::shared_ptr<ProjectsHost> model, QUndoStack* undo, QWidget* parent = nullptr);

    LineLimitedLabel* textLabel() const { return text_; }
    QPushButton* showButton() const { return show_; }
    QPushButton* undoButton() const { return undo_; }

    static constexpr int maximumLines = 3;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();

    std::shared_ptr<ProjectsHost> model_;
    QPointer<QUndoStack> stack_;
    LineLimitedLabel* text_;
    QPushButton* show_;
    QPushButton* undo_;
    ObservedRender* renderer_;
};

}  // namespace kestrow
