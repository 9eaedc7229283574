#pragma once

#include "KestrowCore/Files/TextLocation.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorPalette.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/EditorPlace.h"

#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class QWidget;

class QTextDocument;

namespace kestrow {

class DocumentDisposal;
class EditorTextView;
class ObservedRender;
class WorkerGate;

// One tab's view of a buffer: a text view with its own document, kept unit for unit equal to the
// buffer's text. Edits typed here go to the buffer, which keeps the one undo history and applies
// them to the other pages of the file; the page colours its own blocks with its window's palette
// and the buffer's Markdown spans. Main thread only.
class EditorPage final : public EditorBuffer::View, public std::enable_shared_from_this<EditorPage> {
public:
    // Builds the page's text view as a child of `parent` and attaches it to the buffer. The page's
    // documents go to `documents` once done with (a long one laid out takes tens of milliseconds
    // to delete); without one, they are deleted on this thread.
    static std::shared_ptr<EditorPage> make(std::shared_ptr<EditorBuffer> buffer, QWidget* parent,
                                            std::shared_ptr<DocumentDisposal> documents = nullptr);
    ~EditorPage() override;

    const std::shared_ptr<EditorBuffer>& buffer() const { return buffer_; }
    // None once the window that held it is gone.
    EditorTextView* textView() const { return text_.data(); }
    const std::optional<EditorPalette>& palette() const { return palette_; }
    void paint(const EditorPalette& palette);
    // The spans revision last drawn (-1: none).
    std::int64_t colouredRevision() const { return colouredRevision_; }
    // Detaches from the buffer and deletes the text view, then lets its document go; a second
    // call does nothing.
    void tearDown();
    bool isTornDown() const { return tornDown_; }
    // Where the page is now (its place when it was taken away, for a page out of sight).
    EditorPlace place() const;
    // The place to take when next shown, for a page built before it was ever seen.
    std::optional<EditorPlace> placeToRestore;
    // A text at least this long is put into the page's document on a worker: the page shows
    // nothing and takes no typing until it is in. Tests lower it.
    static inline int backgroundFillUnits = 262'144;
    // Whether the text is still being put in on a worker.
    bool isFilling() const { return filling_; }
    // Edits from the buffer go into the document for about this long in one turn of the event
    // loop, ending the turn's edit block counted in; the rest waits for the next turn, the page
    // taking no typing meanwhile. Tests lower it.
    static inline int catchUpMilliseconds = 4;
    // Whether edits from the buffer are still going into the document.
    bool isCatchingUp() const { return !pending_.empty(); }
    // Goes to the location (as the text view's `show`); a page still being filled goes there
    // once its text is in, the latest location asked winning.
    void show(const TextLocation& location);

    // EditorBuffer::View
    bool isComposing() const override;
    void commitComposition() override;
    void replaceText(int location, int removedLength, const QString& inserted) override;
    void replacePieces(const std::shared_ptr<const std::vector<Piece>>& pieces) override;
    std::vector<Range> selections() const override;
    void setSelections(const std::vector<Range>& ranges) override;
    void fontChanged(const QFont& font) override;

private:
    EditorPage(std::shared_ptr<EditorBuffer> buffer, std::shared_ptr<DocumentDisposal> documents);
    void build(QWidget* parent);
    void follow();
    void connectDocument();
    void fillInBackground();
    void adopt(std::shared_ptr<QTextDocument> document);
    // Hands the view's documents over once the view has gone.
    void letGoOfDocuments();
    void contentsChanged(int position, int removed, int added);
    // Puts pending edits into the document for one turn's time; what is left goes on next turn.
    void catchUp();
    void catchUpNextTurn();
    void caughtUp();
    void colourIfCurrent();
    void clearColours();

    std::shared_ptr<EditorBuffer> buffer_;
    QPointer<EditorTextView> text_;
    std::optional<EditorPalette> palette_;
    std::int64_t colouredRevision_ = -1;
    // The page itself changes its document: not an edit to hand to the buffer.
    bool applying_ = false;
    bool tornDown_ = false;
    bool filling_ = false;
    UITask fill_;
    // The worker that fills this page's document.
    std::shared_ptr<WorkerGate> workers_;
    std::optional<TextLocation> locationWhenFilled_;
    // Edits from the buffer not yet in the document, in order, each at places of the text the
    // one before it left. The first one's pieces go in from its last to its first, so those not
    // yet in keep their places: `pendingLeft_` of them remain.
    std::deque<std::shared_ptr<const std::vector<Piece>>> pending_;
    std::size_t pendingLeft_ = 0;
    std::size_t pendingTotal_ = 0;
    std::size_t pendingDone_ = 0;
    // What ending the last turn's edit block took (its layout and followers), in milliseconds:
    // the next turn leaves that much of its time for its own.
    double closingMilliseconds_ = 0;
    // Starts each further turn as a timer, which takes turns with the window's other timers,
    // its input and its painting instead of running again before them as a posted call would.
    QPointer<QTimer> nextTurn_;
    // The selection the buffer set while the edits were going in, set once they are in.
    std::optional<std::vector<Range>> selectionsWhenCaughtUp_;
    // A document built on a worker; the view shows it but does not own it.
    std::shared_ptr<QTextDocument> document_;
    // Where documents done with go; none: deleted here.
    std::weak_ptr<DocumentDisposal> documents_;
};

}  // namespace kestrow
