#pragma once

#include "KestrowUI/Base/Announcer.h"

#include <QLabel>

#include <memory>

namespace kestrow {

class ObservedRender;
class RemoteNotes;

// The status bar's note about a path on another computer: the latest note's text, cut in the
// middle when the bar has no room for all of it, with the whole text as its help. Each new note fades in over the old one and is read
// out by screen readers; nothing shows without a note.
class RemoteNoteItem : public QLabel {
    Q_OBJECT

public:
    static constexpr int fadeMilliseconds = 200;
    // The least it shrinks to when the bar is crowded.
    static constexpr int narrowest = 120;

    RemoteNoteItem(std::shared_ptr<RemoteNotes> notes, QWidget* parent = nullptr, Announcer announcer = {});

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void showCut();

    QString full_;

    std::shared_ptr<RemoteNotes> notes_;
    Announcer announcer_;
    long long shownSerial_ = 0;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
