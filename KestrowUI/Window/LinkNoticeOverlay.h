#pragma once

#include <QWidget>

#include <memory>

class QStackedWidget;

namespace kestrow {

class NoticesHost;
class NoticeBar;

// The notice of a link that opened nothing, standing over the top of the panes rather than above
// them: it comes and goes without moving what the person is reading or typing into. Follows the
// window's host; its close button dismisses the notice there. Main thread only.
class LinkNoticeOverlay : public QWidget {
public:
    // A child of `panes` standing over its top, as wide as it; over every page it turns to.
    LinkNoticeOverlay(std::shared_ptr<NoticesHost> host, QStackedWidget& panes);

    NoticeBar* bar() const { return bar_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void place();

    std::shared_ptr<NoticesHost> host_;
    QStackedWidget& panes_;
    NoticeBar* bar_ = nullptr;
};

}  // namespace kestrow
