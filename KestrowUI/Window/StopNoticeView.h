#pragma once

#include "KestrowUI/Base/LineLimitedLabel.h"

#include "KestrowUI/Runner/StopNotices.h"
#include "KestrowUI/Base/Announcer.h"

#include <QFrame>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace kestrow {

class ObservedRender;

// The notice after a stopped session: a stop symbol, the sentence and, when the conversation can
// be picked up again, Resume. It follows the window's StopNotices, hidden while there is none,
// and tells them when the pointer rests on it.
class StopNoticeView : public QFrame {
    Q_OBJECT

public:
    static constexpr int widest = 560;

    // Without an announcer it speaks through the accessibility events.
    StopNoticeView(std::shared_ptr<StopNotices> notices, QWidget* parent = nullptr, Announcer announcer = {});

    // Lays the notice over the top of `area` (its parent's rectangle): centred, at most 560 wide.
    void place(const QRect& area);

    // Called with the notice whose Resume was chosen (the window's stops' resumeStopped).
    std::function<void(const StopNotices::Notice&)> onResume;

    // Whether a notice offers Resume.
    static bool offersResume(const StopNotices::Notice& notice) { return notice.resumable.has_value(); }

    LineLimitedLabel* textLabel() const { return text_; }
    QPushButton* resumeButton() const { return resume_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void render();
    void resume();

    std::shared_ptr<StopNotices> notices_;
    QLabel* symbol_ = nullptr;
    LineLimitedLabel* text_ = nullptr;
    QPushButton* resume_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    Announcer announcer_;
    // The notice spoken last: each new one is spoken again, even with the same words.
    std::optional<int> spoken_;
};

}  // namespace kestrow
