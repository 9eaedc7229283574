#include "KestrowUI/Editor/EditorPage.h"

#include "KestrowBase/Task.h"
#include "KestrowUI/Base/DocumentDisposal.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/WorkerGate.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Editor/LineNumberRuler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <map>

namespace kestrow {

namespace {

// Inserts text so that the document holds as many units as the text: a document takes CR LF
// for one break, so a CR before an LF goes in on its own.
// How many units go in at once: between two pieces, a fill on a worker sees that its page has gone.
constexpr qsizetype insertedAtOnce = 256 * 1024;

// Inserts text[from, to) in pieces that end after a line feed, never inside a line.
void insertInPieces(QTextCursor& cursor, const QString& text, qsizetype from, qsizetype to) {
    while (to - from > insertedAtOnce) {
        const qsizetype feed = text.lastIndexOf(u'\n', from + insertedAtOnce - 1);
        if (feed < from) break;
        cursor.insertText(text.mid(from, feed + 1 - from));
        from = feed + 1;
        Task::checkCancellation();
    }
    cursor.insertText(text.mid(from, to - from));
}

void insertUnitForUnit(QTextCursor& cursor, const QString& text) {
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(QLatin1String("\r\n")); at >= 0; at = text.indexOf(QLatin1String("\r\n"), at + 1)) {
        insertInPieces(cursor, text, from, at + 1);
        from = at + 1;
    }
    insertInPieces(cursor, text, from, text.size());
}

// A long text laid into a document of its own, on a worker; handed to the window's thread.
std::shared_ptr<QTextDocument> documentOf(const QString& text, const QFont& font, const QTextOption& option,
                                          QThread* window) {
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(4);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    // Set before the text goes in, so that the view finds nothing to change when it takes it.
    document->setDefaultFont(font);
    document->setDefaultTextOption(option);
    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    insertUnitForUnit(cursor, text);
    cursor.endEditBlock();
    // Each block's layout object is made on first use, and the view's first use is a pass over
    // every block as it takes the document: made here, that pass only empties them.
    int count = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        (void)block.layout();
        if (++count % 4096 == 0) Task::checkCancellation();
    }
    document->moveToThread(window);
    // Whichever thread lets go of it last, it is deleted on the thread it belongs to: the
    // window's, or the disposal's it was handed to.
    return std::shared_ptr<QTextDocument>(document.release(), [](QTextDocument* made) {
        if (made->thread() == QThread::currentThread()) {
            delete made;
        } else {
            made->deleteLater();
        }
    });
}

// Lets the documents go to the disposal, or deletes them here when it has gone. The vector must
// hold each alone (not built from an initializer list, whose copies outlive the call): the
// disposal takes only a last reference.
void dispose(std::vector<std::shared_ptr<QTextDocument>> documents, const std::weak_ptr<DocumentDisposal>& to) {
    const std::shared_ptr<DocumentDisposal> disposal = to.lock();
    for (std::shared_ptr<QTextDocument>& document : documents) {
        if (!document) continue;
        // Nothing may fire on the other thread into this one's objects.
        QObject::disconnect(document.get(), nullptr, nullptr, nullptr);
        if (disposal) {
            disposal->letGo(std::move(document));
        } else {
            document.reset();
        }
    }
}

bool isBlockBreak(QChar unit) { return unit == u'\n' || unit == u'\r' || unit == QChar::ParagraphSeparator; }

// The document's text of a range as the buffer holds it: its block breaks become line feeds.
QString textOf(QTextDocument& document, int position, int length) {
    if (length <= 0) return {};
    QTextCursor cursor(&document);
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

bool sameUnit(QChar inBuffer, QChar typed) { return inBuffer == typed || (isBlockBreak(inBuffer) && typed == u'\n'); }

}  // namespace

std::shared_ptr<EditorPage> EditorPage::make(std::shared_ptr<EditorBuffer> buffer, QWidget* parent,
                                             std::shared_ptr<DocumentDisposal> documents) {
    std::shared_ptr<EditorPage> page(new EditorPage(std::move(buffer), std::move(documents)));
    page->build(parent);
    page->buffer_->attach(page);
    return page;
}

EditorPage::EditorPage(std::shared_ptr<EditorBuffer> buffer, std::shared_ptr<DocumentDisposal> documents)
    : buffer_(std::move(buffer)), workers_(std::make_shared<WorkerGate>()), documents_(documents) {}

EditorPage::~EditorPage() { tearDown(); }

void EditorPage::build(QWidget* parent) {
    text_ = new EditorTextView(parent);
    text_->setFont(buffer_->textFont.get());
    text_->ruler()->setTextFont(buffer_->textFont.get());
    text_->setUndoStack(&buffer_->undoStack());
    text_->buffer = buffer_;
    if (buffer_->text().size() >= backgroundFillUnits) {
        fillInBackground();
    } else {
        QTextCursor cursor(text_->document());
        cursor.beginEditBlock();
        insertUnitForUnit(cursor, buffer_->text());
        cursor.endEditBlock();
        text_->setTextCursor(QTextCursor(text_->document()));
    }
    connectDocument();
    follow();
}

void EditorPage::connectDocument() {
    QObject::connect(text_->document(), &QTextDocument::contentsChange, text_,
                     [weak = weak_from_this()](int position, int removed, int added) {
                         if (auto page = weak.lock()) page->contentsChanged(position, removed, added);
                     });
}

// A long text is laid into a document of its own on a worker (a text document belongs to no
// thread until it is shown), which then moves to the window's thread: the window never waits
// for the insertion. What the buffer did meanwhile is taken by building again.
void EditorPage::fillInBackground() {
    filling_ = true;
    text_->setReadOnly(true);
    // A text this long needs the scroll bar: shown before the text is in, it costs no second
    // pass over every block for the narrower width once the text is taken.
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const std::int64_t revision = buffer_->textRevision.get();
    auto building = [text = buffer_->text(), font = text_->font(), option = text_->document()->defaultTextOption(),
                     window = text_->thread(), workers = workers_] {
        return WorkerGate::through(workers, [&] { return documentOf(text, font, option, window); });
    };
    fill_ = UITask(
        [weak = weak_from_this(), building, revision](std::stop_token stop) -> QCoro::Task<> {
            std::shared_ptr<QTextDocument> built;
            try {
                built = co_await inBackground(stop, building);
            } catch (const CancellationError&) {
                co_return;
            }
            auto page = weak.lock();
            if (!page || !page->text_ || page->tornDown_) co_return;
            if (page->buffer_->textRevision.get() != revision) {
                std::vector<std::shared_ptr<QTextDocument>> stale;
                stale.push_back(std::move(built));
                dispose(std::move(stale), page->documents_);
                page->fillInBackground();
                co_return;
            }
            page->adopt(std::move(built));
        },
        "fill an editor page");
}

void EditorPage::adopt(std::shared_ptr<QTextDocument> document) {
    // The ruler's width and the view's read-only state change the view's size and interaction
    // flags: set over the empty document still shown, they cost no pass over the long one.
    text_->ruler()->refreshWidth(document->blockCount());
    filling_ = false;
    text_->setReadOnly(!buffer_->isEditable());
    applying_ = true;
    // Taking the document lays out every block once, for the view's width; its caret starts at
    // the top, so no cursor is set again.
    text_->setDocument(document.get());
    applying_ = false;
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The document shown before goes only once the view shows the new one.
    document_ = std::move(document);
    connectDocument();
    text_->ruler()->refreshWidth();
    if (placeToRestore) text_->restore(*std::exchange(placeToRestore, std::nullopt));
    if (locationWhenFilled_) text_->show(*std::exchange(locationWhenFilled_, std::nullopt));
    // A new document carries no colours: nothing to clear (a pass over every block) unless
    // spans are due.
    colouredRevision_ = -2;
    colourIfCurrent();
}

// Follows what the page draws of the buffer: whether it may be edited, its font, its spans.
void EditorPage::follow() {
    new ObservedRender(text_, [weak = weak_from_this()] {
        auto page = weak.lock();
        if (!page || !page->text_) return;
        const bool editable = page->buffer_->isEditable() && !page->filling_ && !page->isCatchingUp();
        if (page->text_->isReadOnly() == editable) page->text_->setReadOnly(!editable);
        (void)page->buffer_->spansRevision.get();
        (void)page->buffer_->textRevision.get();
        (void)page->buffer_->isMarkdown.get();
        page->colourIfCurrent();
    });
}

void EditorPage::tearDown() {
    if (tornDown_) return;
    tornDown_ = true;
    fill_.cancel();
    // A document under way on a worker ends before the page does.
    workers_->close();
    buffer_->detach(this);
    letGoOfDocuments();
    text_.clear();
}

// A long document laid out takes tens of milliseconds to delete: it goes to the disposal, but
// only once the view that shows it has gone (deleted later, as it may be in the middle of an
// event), for until then the view, its text control and its layout refer to it. The view's own
// document, which a short text fills, goes the same way: the text may have grown since.
void EditorPage::letGoOfDocuments() {
    std::vector<std::shared_ptr<QTextDocument>> documents;
    documents.push_back(std::move(document_));
    if (!text_) {
        // The window took the view with it: nothing refers to the documents any more.
        dispose(std::move(documents), documents_);
        return;
    }
    QTextDocument* shown = text_->document();
    if (shown != documents.front().get()) {
        // Taken from the view, which would delete it with itself.
        shown->setParent(nullptr);
        documents.emplace_back(shown);
    }
    text_->setExtraSelections({});
    text_->hide();
    auto going = std::make_shared<std::vector<std::shared_ptr<QTextDocument>>>(std::move(documents));
    // Queued: it runs once the view has been deleted whole, its text control with it.
    QObject::connect(
        text_, &QObject::destroyed, QCoreApplication::instance(),
        [going, to = documents_] { dispose(std::exchange(*going, {}), to); }, Qt::QueuedConnection);
    text_->deleteLater();
}

void EditorPage::contentsChanged(int position, int removed, int added) {
    if (applying_ || !text_) return;
    QTextDocument& document = *text_->document();
    const QString& old = buffer_->text();
    const int oldLength = int(old.size());
    const int newLength = document.characterCount() - 1;
    // The document may count its closing block break in a change at the end.
    position = std::clamp(position, 0, std::min(oldLength, newLength));
    removed = std::clamp(removed, 0, oldLength - position);
    added = std::clamp(added, 0, newLength - position);
    if (oldLength - removed + added != newLength) {
        // Not a change the report describes: take the differing middle of the whole text.
        removed = oldLength - position;
        added = newLength - position;
    }
    QString inserted = textOf(document, position, added);
    // A reported change may cover text that stayed (formats, a reflowed block): only the middle counts.
    int prefix = 0;
    while (prefix < removed && prefix < added && sameUnit(old[position + prefix], inserted[prefix])) ++prefix;
    int suffix = 0;
    while (suffix < removed - prefix && suffix < added - prefix &&
           sameUnit(old[position + removed - 1 - suffix], inserted[added - 1 - suffix])) {
        ++suffix;
    }
    if (removed - prefix - suffix == 0 && added - prefix - suffix == 0) return;
    buffer_->edit(position + prefix, removed - prefix - suffix, inserted.mid(prefix, added - prefix - suffix), this);
}

bool EditorPage::isComposing() const { return text_ && text_->isComposing(); }

void EditorPage::commitComposition() {
    if (text_ && text_->hasFocus()) QGuiApplication::inputMethod()->commit();
}

void EditorPage::replaceText(int location, int removedLength, const QString& inserted) {
    // A page still being filled builds again with the buffer's new text.
    if (!text_ || filling_) return;
    replacePieces(std::make_shared<const std::vector<Piece>>(1, Piece{location, removedLength, inserted}));
}

// The pieces go into the document in edit blocks, one a turn of the event loop, each telling the
// document's layout and its followers once over its span; each piece costs only its own place
// (the text between them is left alone). A long run starts on the next turn, the one that made it
// having done its own share, and goes on over the turns after, the page read-only until it is
// in, so nobody edits a text half replaced; edits that come meanwhile wait behind it.
void EditorPage::replacePieces(const std::shared_ptr<const std::vector<Piece>>& pieces) {
    if (!text_ || filling_ || pieces->empty()) return;
    const bool idle = pending_.empty();
    if (idle) {
        pendingLeft_ = pieces->size();
        pendingTotal_ = 0;
        pendingDone_ = 0;
    }
    pending_.push_back(pieces);
    pendingTotal_ += pieces->size();
    if (!idle) return;
    constexpr std::size_t piecesInLine = 256;
    if (pieces->size() <= piecesInLine) {
        catchUp();
        return;
    }
    text_->setCatchingUp(0.0);
    text_->setReadOnly(true);
    catchUpNextTurn();
}

void EditorPage::catchUpNextTurn() {
    if (!nextTurn_) {
        nextTurn_ = new QTimer(text_);
        nextTurn_->setSingleShot(true);
        nextTurn_->setInterval(0);
        QObject::connect(nextTurn_, &QTimer::timeout, [weak = weak_from_this()] {
            if (auto page = weak.lock()) page->catchUp();
        });
    }
    nextTurn_->start();
}

void EditorPage::catchUp() {
    if (!text_ || tornDown_ || pending_.empty()) return;
    QElapsedTimer clock;
    clock.start();
    applying_ = true;
    QTextCursor cursor(text_->document());
    cursor.beginEditBlock();
    // The clock is read every so many pieces: each costs microseconds.
    constexpr std::size_t piecesBetweenClockReads = 64;
    std::size_t sinceClock = 0;
    while (!pending_.empty()) {
        const Piece& piece = (*pending_.front())[pendingLeft_ - 1];
        cursor.setPosition(piece.location);
        cursor.setPosition(piece.location + piece.removedLength, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        insertUnitForUnit(cursor, piece.inserted);
        ++pendingDone_;
        if (--pendingLeft_ == 0) {
            pending_.pop_front();
            if (!pending_.empty()) pendingLeft_ = pending_.front()->size();
        }
        if (++sinceClock == piecesBetweenClockReads) {
            sinceClock = 0;
            if (double(clock.nsecsElapsed()) / 1e6 + closingMilliseconds_ >= catchUpMilliseconds) break;
        }
    }
    // Said before the block ends: whoever follows the document hears of the last part with the
    // view caught up.
    text_->setCatchingUp(pending_.empty() ? std::nullopt
                                          : std::optional(double(pendingDone_) / double(std::max<std::size_t>(pendingTotal_, 1))));
    if (!pending_.empty()) text_->setReadOnly(true);
    const qint64 closing = clock.nsecsElapsed();
    cursor.endEditBlock();
    closingMilliseconds_ = double(clock.nsecsElapsed() - closing) / 1e6;
    applying_ = false;
    if (pending_.empty()) {
        caughtUp();
        return;
    }
    catchUpNextTurn();
}

void EditorPage::caughtUp() {
    if (!text_) return;
    text_->setReadOnly(!buffer_->isEditable());
    if (auto ranges = std::exchange(selectionsWhenCaughtUp_, std::nullopt)) setSelections(*ranges);
    // Spans that came while the edits went in were left for now: the text they describe is in.
    colourIfCurrent();
}

std::vector<EditorBuffer::View::Range> EditorPage::selections() const {
    if (!text_) return {};
    const QTextCursor cursor = text_->textCursor();
    return {{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()}};
}

void EditorPage::setSelections(const std::vector<Range>& ranges) {
    if (!text_ || filling_ || ranges.empty()) return;
    if (isCatchingUp()) {
        selectionsWhenCaughtUp_ = ranges;
        return;
    }
    const int length = text_->document()->characterCount() - 1;
    QTextCursor cursor(text_->document());
    cursor.setPosition(std::clamp(ranges.front().location, 0, length));
    cursor.setPosition(std::clamp(ranges.front().location + ranges.front().length, 0, length), QTextCursor::KeepAnchor);
    text_->setTextCursor(cursor);
}

void EditorPage::fontChanged(const QFont& font) {
    if (!text_) return;
    text_->setFont(font);
    text_->ruler()->setTextFont(font);
}

void EditorPage::show(const TextLocation& location) {
    if (!text_) return;
    if (filling_) {
        locationWhenFilled_ = location;
        return;
    }
    text_->show(location);
}

EditorPlace EditorPage::place() const {
    if (placeToRestore) return *placeToRestore;
    return text_ ? text_->place() : EditorPlace{};
}

void EditorPage::paint(const EditorPalette& palette) {
    if (!text_) return;
    text_->ruler()->setPalette(palette);
    if (palette_ == palette) return;
    palette_ = palette;
    QPalette colours = text_->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, EditorPalette::qColor(palette.background));
        colours.setColor(group, QPalette::Window, EditorPalette::qColor(palette.background));
        colours.setColor(group, QPalette::Text, EditorPalette::qColor(palette.foreground));
        colours.setColor(group, QPalette::Highlight, EditorPalette::qColor(palette.selection));
        colours.setColor(group, QPalette::HighlightedText, EditorPalette::qColor(palette.foreground));
    }
    text_->setPalette(colours);
    colouredRevision_ = -1;
    colourIfCurrent();
    text_->viewport()->update();
}

void EditorPage::clearColours() {
    QTextDocument& document = *text_->document();
    applying_ = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.layout() && !block.layout()->formats().isEmpty()) {
            block.layout()->clearFormats();
            document.markContentsDirty(block.position(), block.length());
        }
    }
    applying_ = false;
}

// Spans describe the buffer's text: they go onto the document only while it holds that text,
// not while it is being filled or still taking edits in.
void EditorPage::colourIfCurrent() {
    if (!text_ || !palette_ || filling_ || isCatchingUp()) return;
    if (!buffer_->isMarkdown.get()) {
        if (colouredRevision_ != -2) clearColours();
        colouredRevision_ = -2;
        return;
    }
    const std::int64_t revision = buffer_->spansRevision.get();
    if (revision != buffer_->textRevision.get() || revision == colouredRevision_ || text_->isComposing()) return;
    colouredRevision_ = revision;
    QTextDocument& document = *text_->document();
    const int length = document.characterCount() - 1;
    std::map<int, QList<QTextLayout::FormatRange>> byBlock;
    for (const MarkdownSpan& span : buffer_->spans.get()) {
        if (span.location < 0 || span.location + span.length > length) continue;
        const QTextCharFormat format = palette_->format(span.kind);
        const int end = int(span.location + span.length);
        for (QTextBlock block = document.findBlock(int(span.location)); block.isValid() && block.position() < end;
             block = block.next()) {
            const int from = std::max(int(span.location), block.position());
            const int to = std::min(end, block.position() + block.length() - 1);
            if (to > from) byBlock[block.blockNumber()].append({from - block.position(), to - from, format});
        }
    }
    applying_ = true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (!layout) continue;
        const auto found = byBlock.find(block.blockNumber());
        const QList<QTextLayout::FormatRange> wanted = found == byBlock.end() ? QList<QTextLayout::FormatRange>() : found->second;
        if (layout->formats() == wanted) continue;
        layout->setFormats(wanted);
        document.markContentsDirty(block.position(), block.length());
    }
    applying_ = false;
}

}  // namespace kestrow
