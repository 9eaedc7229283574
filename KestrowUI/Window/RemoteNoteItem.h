#pragma once

#include "KestrowUI/Base/Announcer.h"

#include <QLabel>

#include <memory>

namespace kestrow {

class ObservedRender;
class RemoteNotes;

// The status bar's note about a path on another computer: the latest note's text, cut in the
// middle, with the whole text as its help. Each new note fades in over the old one and is read
// out by screen readers; nothing shows without a note.
class RemoteNoteItem : public QLabel {
    Q_OBJECT

public:
    static constexpr int fadeMilliseconds = 200;
    static constexpr int widest = 360;

    RemoteNoteItem(std::shared_ptr<RemoteNotes> notes, QWidget* parent = nullptr, Announcer announcer = {});

private:
    void render();

    std::shared_ptr<RemoteNotes> notes_;
    Announcer announcer_;
    long long shownSerial_ = 0;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
