#pragma once

#include <QObject>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

#include <chrono>
#include <functional>

class QTextDocument;

namespace kestrow {

// Lays a long document out in slices of a few milliseconds as the event loop turns, in place of
// Qt's own lazy layout, whose steps double up to 200,000 characters: hundreds of milliseconds on
// the main thread at a time for a long text. A slice takes one of Qt's steps (at least 2,000
// pixels of text, and a walk over every frame of the document: milliseconds of their own on a
// long text with many tables), and more only while the time it has left holds another as long
// as the last one took. Qt's steps are held back (its layout's timer events) until the text is
// laid out to its end, and again whenever Qt starts laying it out anew (a new width or margin). Whatever asks for a place further down (a paint, a hit test, a cursor's
// rectangle) still has the text laid out to there at once. Made before the document's layout is
// turned on or it is shown; main thread only; goes before the document does.
class SlicedTextLayout final : public QObject {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` times the slices (tests give one of their own).
    explicit SlicedTextLayout(QTextDocument& document, Clock clock = &std::chrono::steady_clock::now);
    ~SlicedTextLayout() override;

    static constexpr std::chrono::microseconds sliceBudget{4000};

    // Laid out to its end.
    bool finished() const;
    // Laid out from its start through the block at `position`: a place there is shown at once.
    bool reaches(int position) const;
    // After each slice.
    std::function<void()> onSlice;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void slice();

    QPointer<QTextDocument> document_;
    Clock clock_;
    // How long the last of Qt's steps took.
    std::chrono::steady_clock::duration lastStep_{};
    QTextBlock next_;
    QTimer timer_;
    bool started_ = false;
};

}  // namespace kestrow
