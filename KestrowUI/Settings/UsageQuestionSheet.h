#pragma once

#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Settings/UsageQuestionView.h"

#include <QObject>
#include <QPointer>

namespace kestrow {


// Carries the usage question for one main window's content: tells the application's question
// when the content is first shown, and shows the question over the window exactly while the
// question says it is up there. Made by the window's host; goes with the content.
class UsageQuestionSheet final : public QObject {
public:
    UsageQuestionSheet(QWidget* content, WindowID window);

    UsageQuestionView* shown() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void appeared();

    QWidget* content_;
    WindowID window_;
    bool appeared_ = false;
    QPointer<UsageQuestionView> view_;
};

}  // namespace kestrow
