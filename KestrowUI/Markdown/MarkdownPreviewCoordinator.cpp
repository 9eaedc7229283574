#include "KestrowUI/Markdown/MarkdownPreviewCoordinator.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Base/WorkerGate.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Markdown/MarkdownPreviewTextView.h"
#include "KestrowUI/Markdown/PreviewImageDecoding.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace kestrow {

namespace {

// The editor's font size when there is no buffer.
constexpr double defaultFontSize = 13;

std::optional<std::filesystem::path> localFolderOf(const EditorBuffer& buffer) {
    if (buffer.machine()) return std::nullopt;
    return buffer.resolvedURL.get().parent_path();
}

std::string machineFolderOf(const EditorBuffer& buffer) { return FilePathText::parent(buffer.resolvedLocation.get().path); }

// The block model of a long text takes milliseconds to free: the last reference goes on a worker.
void releaseOnPool(std::shared_ptr<const MarkdownPreview> preview) {
    if (!preview) return;
    background::startOnPool([preview = std::move(preview)]() mutable { preview.reset(); });
}

}  // namespace

MarkdownPreviewCoordinator::MarkdownPreviewCoordinator(MarkdownPreviewTextView& textView, std::shared_ptr<AwaitableClock> clock,
                                                       MarkdownPreviewTextView* otherView)
    : QObject(&textView),
      textView_(&textView),
      clock_(std::move(clock)),
      palette_(TerminalTheme::kestrowLight()),
      workers_(std::make_shared<WorkerGate>()),
      otherView_(otherView) {
    for (MarkdownPreviewTextView* view : {&textView, otherView}) {
        if (!view) continue;
        view->onLink = [this](const QString& link) { linkClicked(link.toStdString()); };
        view->onEscape = [this] {
            if (hooks.onEscape) hooks.onEscape();
        };
        // Only the view shown reports its place.
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, view] {
            if (view == textView_) scrolled();
        });
    }
    // Timers, not posted calls: a posted call runs in the same turn as the slice or swap that
    // asked for it, where a timer waits for the window's input, painting and other timers first.
    for (QTimer* turn : {&handingOver_, &layingOut_, &swapping_, &painting_, &settling_}) {
        turn->setSingleShot(true);
        turn->setInterval(0);
    }
    connect(&handingOver_, &QTimer::timeout, this, [this] { handOver(); });
    connect(&painting_, &QTimer::timeout, this, [this] {
        if (textView_) textView_->setUpdatesEnabled(true);
    });
    connect(&layingOut_, &QTimer::timeout, this, [this] { layOutWaiting(); });
    connect(&settling_, &QTimer::timeout, this, [this] { settle(settlingTracks_); });
    connect(&swapping_, &QTimer::timeout, this, [this] {
        if (waiting_ && waiting_->slicing && waiting_->slicing->reaches(waitingPlace())) swapIn();
    });
    if (otherView) {
        blank_ = new QTextDocument(this);
        otherView->setDocument(blank_);
        otherView->setFocusPolicy(Qt::NoFocus);
        otherView->setUpdatesEnabled(false);
    }
}

MarkdownPreviewCoordinator::~MarkdownPreviewCoordinator() { tearDown(); }

void MarkdownPreviewCoordinator::tearDown() {
    if (tornDown_) return;
    tornDown_ = true;
    observation_ = UITask();
    rendering_ = UITask();
    drawing_ = UITask();
    imageRefresh_ = UITask();
    // A document or image under way on a worker ends before the preview does.
    workers_->close();
    dropWaiting();
    slicing_.reset();
    painting_.stop();
    settling_.stop();
    if (textView_) textView_->setUpdatesEnabled(true);
    while (!leaving_.empty()) handOver();
    disposal_.finish();
    delete imageWatch_.data();
    watchedImages_.clear();
    for (MarkdownPreviewTextView* view : {textView_.data(), otherView_.data()}) {
        if (!view) continue;
        view->onLink = nullptr;
        view->onEscape = nullptr;
        disconnect(view->verticalScrollBar(), nullptr, this, nullptr);
        // The view lets go of the documents this coordinator owns before they go.
        view->setDocument(new QTextDocument(view));
    }
}

// -- Opening, painting, the keyboard.

void MarkdownPreviewCoordinator::show(std::shared_ptr<EditorBuffer> buffer, FileSystems fileSystems,
                                      const EditorPalette& palette, std::optional<std::int64_t> startLine) {
    buffer_ = std::move(buffer);
    fileSystems_ = std::move(fileSystems);
    pendingLine_ = startLine;
    imageLooked_.clear();
    paint(palette);
    render(true);
    observe();
}

void MarkdownPreviewCoordinator::paint(const EditorPalette& palette) {
    if ((painted_ && *painted_ == palette) || !textView_) return;
    painted_ = palette;
    palette_ = palette;
    QPalette colours = textView_->palette();
    colours.setColor(QPalette::Base, EditorPalette::qColor(palette.background));
    colours.setColor(QPalette::Window, EditorPalette::qColor(palette.background));
    colours.setColor(QPalette::Text, EditorPalette::qColor(palette.foreground));
    colours.setColor(QPalette::Highlight, EditorPalette::qColor(palette.selection));
    colours.setColor(QPalette::HighlightedText, EditorPalette::qColor(palette.foreground));
    for (MarkdownPreviewTextView* view : {textView_.data(), otherView_.data()}) {
        if (!view) continue;
        view->setPalette(colours);
        view->viewport()->setAutoFillBackground(true);
    }
    if (preview_) draw(preview_, true);
}

void MarkdownPreviewCoordinator::takeKeyboard(KeyboardOwner::Act act, std::function<void()> done) {
    QPointer<MarkdownPreviewCoordinator> self(this);
    QTimer::singleShot(0, this, [self, act, done = std::move(done)] {
        if (self && self->textView_ && self->textView_->window() && QApplication::focusWidget() != self->textView_) {
            kestrow::takeKeyboard(self->textView_, Qt::OtherFocusReason, act);
        }
        if (done) done();
    });
}

// -- Rendering.

MarkdownPreviewText MarkdownPreviewCoordinator::style() const {
    const double size = buffer_ ? buffer_->textFont.get().pointSizeF() : defaultFontSize;
    return MarkdownPreviewText(palette_, size, buffer_ ? localFolderOf(*buffer_) : std::nullopt, images_);
}

MarkdownPreviewImages::Known MarkdownPreviewCoordinator::knownStamps() const {
    MarkdownPreviewImages::Known known;
    for (const auto& [source, cached] : imageCache_) known.emplace(source, cached.stamp);
    return known;
}

std::set<std::string> MarkdownPreviewCoordinator::freshImages() const {
    std::set<std::string> fresh;
    for (const auto& [source, looked] : imageLooked_) {
        const auto changed = imageChanged_.find(source);
        if (looked >= (changed == imageChanged_.end() ? 0 : changed->second)) fresh.insert(source);
    }
    return fresh;
}

void MarkdownPreviewCoordinator::observe() {
    if (!buffer_) return;
    std::weak_ptr<EditorBuffer> weak = buffer_;
    QPointer<MarkdownPreviewCoordinator> self(this);
    auto watching = [self, weak](std::stop_token stop) -> QCoro::Task<> {
        while (!stop.stop_requested()) {
            auto reads = [weak] {
                if (auto buffer = weak.lock()) {
                    (void)buffer->textRevision.get();
                    (void)buffer->textFont.get();
                }
            };
            co_await nextChange(reads, stop);
            if (!self || stop.stop_requested()) co_return;
            self->render(false);
        }
    };
    observation_ = UITask(std::move(watching), "follow a previewed text");
}

bool MarkdownPreviewCoordinator::isCurrent(const std::shared_ptr<EditorBuffer>& buffer, std::int64_t revision) const {
    return buffer_ == buffer && buffer->textRevision.get() == revision;
}

void MarkdownPreviewCoordinator::render(bool immediately) {
    if (!buffer_) return;
    const double size = buffer_->textFont.get().pointSizeF();
    const std::int64_t revision = buffer_->textRevision.get();
    if (revision == renderedRevision_) {
        if (size != renderedSize_ && preview_) draw(preview_, true);
        return;
    }
    rendering_.cancel();
    if (buffer_->text().size() > MarkdownPreview::sizeLimit) {
        renderedRevision_ = revision;
        preview_.reset();
        showTooLong();
        wholeShown(revision);
        return;
    }
    const std::optional<MachineID> machine = buffer_->machine();
    const std::optional<std::filesystem::path> localFolder = localFolderOf(*buffer_);
    const std::string machineFolder = machineFolderOf(*buffer_);
    const FileSystems fileSystems = fileSystems_;
    const MarkdownPreviewImages::Known known = knownStamps();
    const std::set<std::string> fresh = freshImages();
    const std::int64_t serial = imageEventSerial_;
    imageRefresh_.cancel();
    QPointer<MarkdownPreviewCoordinator> self(this);
    std::shared_ptr<EditorBuffer> buffer = buffer_;
    std::shared_ptr<AwaitableClock> clock = clock_;
    std::shared_ptr<WorkerGate> workers = workers_;
    auto task = [=](std::stop_token stop) -> QCoro::Task<> {
        if (!immediately) {
            try {
                co_await clock->sleep(quietPeriod, stop);
            } catch (const CancellationError&) {
                co_return;
            }
        }
        if (!self || stop.stop_requested() || !self->isCurrent(buffer, revision)) co_return;
        struct Parsed {
            std::shared_ptr<const MarkdownPreview> preview;
            DecodedFiles files;
        };
        auto parse = [text = buffer->utf8Text(), local = !machine.has_value(), localFolder, known, workers] {
            auto preview = std::make_shared<const MarkdownPreview>(MarkdownPreview::parsing(text));
            DecodedFiles files;
            if (local) files = WorkerGate::through(workers, [&] { return readAndDecode(*preview, localFolder, known); });
            return Parsed{std::move(preview), std::move(files)};
        };
        Parsed parsed;
        try {
            parsed = co_await inBackground(stop, parse);
        } catch (const CancellationError&) {
            co_return;
        }
        if (!self || stop.stop_requested() || !self->isCurrent(buffer, revision)) co_return;
        std::set<std::string> answered;
        if (machine && !parsed.preview->imageSources().empty()) {
            std::shared_ptr<const ProjectFileSystem> fileSystem;
            if (fileSystems.remote) fileSystem = co_await fileSystems.remote(*machine);
            if (!self || stop.stop_requested() || !self->isCurrent(buffer, revision)) co_return;
            if (!fileSystem) {
                for (const auto& [source, stamp] : known) parsed.files[source] = Decoded{stamp, false, {}};
            } else {
                auto looking = [preview = parsed.preview, machineFolder, fileSystem, known, fresh, workers] {
                    auto look = MarkdownPreviewImages::look(*preview, machineFolder, *fileSystem, known, fresh);
                    DecodedFiles files = WorkerGate::through(workers, [&] { return decodeAll(look.files); });
                    return std::make_pair(std::move(files), std::move(look.answered));
                };
                try {
                    auto [files, said] = co_await inBackground(stop, looking);
                    parsed.files = std::move(files);
                    answered = std::move(said);
                } catch (const CancellationError&) {
                    co_return;
                }
                if (!self) co_return;
                self->watchImages(*parsed.preview, machineFolder, fileSystem);
            }
        }
        if (!self || stop.stop_requested() || !self->isCurrent(buffer, revision)) co_return;
        self->keep(parsed.files, answered, serial);
        // The document of a long text takes a while to build: it is built on a worker (a text
        // document belongs to no thread until it is shown) and handed to the window's thread.
        // While no whole document shows, the few screens from the reader's place come first, and
        // the whole follows in their place.
        const MarkdownPreviewText text = self->style();
        const int width = self->textView_ ? self->textView_->viewport()->width() : 0;
        const auto opening = self->openingOf(*parsed.preview, text);
        auto building = [text, preview = parsed.preview, window = self->thread(), width, workers](std::size_t first,
                                                                                                  std::size_t blocks) {
            return [=] {
                return WorkerGate::through(workers, [&] {
                    MarkdownPreviewText::Output built = text.build(*preview, first, blocks);
                    MarkdownPreviewTextView::fitInset(*built.document, text.bodySize(), width, 0);
                    built.document->moveToThread(window);
                    return built;
                });
            };
        };
        Keeping keeping = self->output_ ? Keeping::line : Keeping::nothing;
        MarkdownPreviewText::Output built;
        if (opening) {
            auto buildingOpening = building(opening->first, opening->second);
            try {
                built = co_await inBackground(stop, buildingOpening);
            } catch (const CancellationError&) {
                co_return;
            }
            if (!self || stop.stop_requested() || !self->isCurrent(buffer, revision)) co_return;
            self->present(std::move(built), text, keeping);
            self->shownRevision_ = revision;
            self->showsOpening_ = true;
            keeping = Keeping::view;
            if (self->beforeWhole) {
                try {
                    co_await self->beforeWhole(stop);
                } catch (const CancellationError&) {
                    co_return;
                }
                if (!self || stop.stop_requested() || !self->isCurrent(buffer, revision)) co_return;
            }
        }
        auto buildingWhole = building(0, parsed.preview->blocks.size());
        try {
            built = co_await inBackground(stop, buildingWhole);
        } catch (const CancellationError&) {
            co_return;
        }
        if (!self || stop.stop_requested() || !self->isCurrent(buffer, revision)) co_return;
        releaseOnPool(std::exchange(self->preview_, parsed.preview));
        self->previewRevision_ = revision;
        self->presentWhole(std::move(built), text, keeping, revision, serial);
    };
    rendering_ = UITask(std::move(task), "render a preview");
}

MarkdownPreviewCoordinator::DecodedFiles MarkdownPreviewCoordinator::decodeAll(
    const std::map<std::string, MarkdownPreviewImages::File>& files) {
    DecodedFiles decoded;
    for (const auto& [source, file] : files) {
        Decoded one{file.stamp, file.data.has_value(), {}};
        if (file.data) one.image = PreviewImageDecoding::decoded(*file.data);
        decoded.emplace(source, std::move(one));
    }
    return decoded;
}

MarkdownPreviewCoordinator::DecodedFiles MarkdownPreviewCoordinator::readAndDecode(
    const MarkdownPreview& preview, const std::optional<std::filesystem::path>& folder, const MarkdownPreviewImages::Known& known) {
    return decodeAll(MarkdownPreviewImages::read(preview, folder, known));
}

void MarkdownPreviewCoordinator::showTooLong() {
    handBackTracking();
    dropWaiting();
    if (!textView_) {
        output_.reset();
        return;
    }
    const bool tracking = tracksScrolling_;
    tracksScrolling_ = false;
    MarkdownPreviewText text = style();
    std::shared_ptr<QTextDocument> shownNotice = std::move(notice_);
    notice_ = text.tooLong();
    textView_->setDocument(notice_.get());
    slicing_.reset();
    // The old document (or notice) goes only once the view no longer shows it.
    letGo(shownNotice);
    if (output_) letGo(*output_);
    output_.reset();
    textView_->bodySize = text.bodySize();
    textView_->fitInset();
    tracksScrolling_ = tracking;
}

// -- Drawing and places.

int MarkdownPreviewCoordinator::location(std::int64_t line) const { return output_ ? locationIn(*output_, line) : 0; }

int MarkdownPreviewCoordinator::locationIn(const MarkdownPreviewText::Output& output, std::int64_t line) {
    if (output.marks.empty() || line < output.marks.front().line) return 0;
    int found = 0;
    for (const auto& mark : output.marks) {
        if (mark.line > line) break;
        found = mark.location;
    }
    return found;
}

void MarkdownPreviewCoordinator::draw(const std::shared_ptr<const MarkdownPreview>& preview, bool keepingPlace) {
    if (!textView_ || !preview) return;
    // Built on a worker, as a render's is: a long document takes hundreds of milliseconds to build.
    const MarkdownPreviewText text = style();
    const Keeping keeping = keepingPlace ? Keeping::line : Keeping::nothing;
    const std::int64_t revision = previewRevision_;
    const std::int64_t serial = imageEventSerial_;
    const int width = textView_->viewport()->width();
    QThread* window = thread();
    QPointer<MarkdownPreviewCoordinator> self(this);
    std::shared_ptr<WorkerGate> workers = workers_;
    auto task = [=](std::stop_token stop) -> QCoro::Task<> {
        auto building = [text, preview, window, width, workers] {
            return WorkerGate::through(workers, [&] {
                MarkdownPreviewText::Output built = text.build(*preview);
                MarkdownPreviewTextView::fitInset(*built.document, text.bodySize(), width, 0);
                built.document->moveToThread(window);
                return built;
            });
        };
        MarkdownPreviewText::Output built;
        try {
            built = co_await inBackground(stop, building);
        } catch (const CancellationError&) {
            co_return;
        }
        // A newer render shows its own document.
        if (!self || stop.stop_requested() || self->preview_ != preview) co_return;
        self->presentWhole(std::move(built), text, keeping, revision, serial);
    };
    drawing_ = UITask(std::move(task), "draw a preview again");
}

void MarkdownPreviewCoordinator::wholeShown(std::int64_t revision) {
    shownRevision_ = revision;
    showsOpening_ = false;
    if (awaitedAnchor_) {
        const std::string anchor = std::move(*awaitedAnchor_);
        awaitedAnchor_.reset();
        goToAnchor(anchor);
    }
}

std::optional<std::pair<std::size_t, std::size_t>> MarkdownPreviewCoordinator::openingOf(const MarkdownPreview& preview,
                                                                                         const MarkdownPreviewText& text) const {
    if (!textView_ || (output_ && !showsOpening_)) return std::nullopt;
    // Lines of the body text a screen holds, at the line height the text is laid out with.
    const double line = text.bodySize() * textView_->logicalDpiY() / 72.0 * 1.12;
    const auto screen = std::max<std::int64_t>(10, std::int64_t(std::ceil(textView_->viewport()->height() / line)));
    const std::int64_t from = output_ ? topLine().value_or(0) : pendingLine_.value_or(0);
    const std::size_t end = MarkdownPreviewText::blocksReaching(preview, from, openingScreens * screen);
    // More than a screen down, the opening starts a screen above the place: laying the text
    // above it out is what takes long.
    const std::size_t first = otherView_ ? MarkdownPreviewText::blockAbove(preview, from, screen) : 0;
    // An opening not far shorter than the whole would only delay it.
    if ((end - std::min(first, end)) * 4 > preview.blocks.size() || first >= end) return std::nullopt;
    return std::pair(first, end);
}

void MarkdownPreviewCoordinator::letGo(MarkdownPreviewText::Output& output) {
    // Its maps go with it: freeing them takes a millisecond or two of a long document's turn.
    std::shared_ptr<QTextDocument> document = std::move(output.document);
    MarkdownPreviewText::Output rest = std::move(output);
    output = {};
    letGo(document, std::move(rest));
}

void MarkdownPreviewCoordinator::letGo(std::shared_ptr<QTextDocument>& document, MarkdownPreviewText::Output with) {
    if (!document) return;
    // Another document may come at the same address once this one is deleted.
    topFound_.reset();
    // The find bar's marks are cursors on the document they were made in, which a new document
    // does not replace: they move to the one shown, at their places as far as it reaches.
    if (textView_) {
        QList<QTextEdit::ExtraSelection> marks = textView_->extraSelections();
        bool moved = false;
        QTextDocument* shown = textView_->document();
        const int end = shown->characterCount() - 1;
        for (QTextEdit::ExtraSelection& mark : marks) {
            if (mark.cursor.document() != document.get()) continue;
            QTextCursor cursor(shown);
            cursor.setPosition(std::min(mark.cursor.anchor(), end));
            cursor.setPosition(std::min(mark.cursor.position(), end), QTextCursor::KeepAnchor);
            mark.cursor = cursor;
            moved = true;
        }
        if (moved) textView_->setExtraSelections(marks);
    }
    // Destroying a long document laid out takes tens of milliseconds. Nothing here refers to it
    // once the view shows another: its own connections go too, so none fires on the worker.
    QObject::disconnect(document.get(), nullptr, nullptr, nullptr);
    with.document = std::move(document);
    document.reset();
    // Handing a long document over walks every object in it, milliseconds that the turn which
    // shows the next one cannot spare: it goes in a turn of its own, and until then Qt lays no
    // more of it out.
    with.document->documentLayout()->installEventFilter(this);
    leaving_.push_back(std::move(with));
    handingOver_.start();
}

void MarkdownPreviewCoordinator::handOver() {
    if (leaving_.empty()) return;
    // Deleted on a worker while a document is laid out here, a long one slows each step of that
    // layout by half again to three times (its blocks' layouts were made here): it goes once the
    // slices have ended, the shown one's slicing telling when. More than one waiting go at once.
    if (laysOut() && leaving_.size() <= heldWhileLayingOut) return;
    MarkdownPreviewText::Output output = std::move(leaving_.front());
    leaving_.pop_front();
    output.document->documentLayout()->removeEventFilter(this);
    disposal_.letGo(std::move(output.document));
    // One a turn: each takes milliseconds.
    if (!leaving_.empty()) handingOver_.start();
}

bool MarkdownPreviewCoordinator::lettingGo() const { return !leaving_.empty() || disposal_.pending() > 0; }

bool MarkdownPreviewCoordinator::laysOut() const { return waiting_.has_value() || (slicing_ && !slicing_->finished()); }

void MarkdownPreviewCoordinator::followSlicing() {
    slicing_->onSlice = [this] {
        if (!leaving_.empty() && slicing_->finished()) handingOver_.start();
    };
}

// Only the layouts of documents let go are watched: their steps are held back.
bool MarkdownPreviewCoordinator::eventFilter(QObject*, QEvent* event) { return event->type() == QEvent::Timer; }

void MarkdownPreviewCoordinator::present(MarkdownPreviewText::Output built, const MarkdownPreviewText& text, Keeping keeping) {
    handBackTracking();
    // A document shown now replaces one still laid out out of sight.
    dropWaiting();
    if (!textView_) return;
    const std::optional<std::int64_t> place = keeping == Keeping::line ? topLine() : std::nullopt;
    QScrollBar& bar = *textView_->verticalScrollBar();
    const int shownTop = bar.value();
    const int shownAt = keeping == Keeping::view && output_ && shownTop > 0 ? topPosition() : 0;
    const bool tracking = tracksScrolling_;
    tracksScrolling_ = false;
    int anchor = 0;
    int position = 0;
    {
        // No cursor on the old document may outlive this block: it goes to a worker below.
        const QTextCursor selected = textView_->textCursor();
        anchor = selected.anchor();
        position = selected.position();
    }
    // Turning a long document's layout on walks every frame in it, and its first paint lays out
    // its first screen, each milliseconds: the view paints it in a turn after this one, the old
    // picture standing until then.
    textView_->setUpdatesEnabled(false);
    painting_.start();
    textView_->setDocument(built.document.get());
    // Laid out from here, at the view's width, a screenful before the first paint and the rest
    // as the event loop turns, a slice at a time.
    slicing_ = std::make_unique<SlicedTextLayout>(*built.document);
    followSlicing();
    built.document->setLayoutEnabled(true);
    // The old document goes only once the view no longer shows it.
    if (output_) letGo(*output_);
    output_ = std::move(built);
    letGo(notice_);
    renderedSize_ = text.size;
    const int length = output_->document->characterCount() - 1;
    if (std::max(anchor, position) <= length && (anchor != 0 || position != 0)) {
        QTextCursor restored(output_->document.get());
        restored.setPosition(anchor);
        restored.setPosition(position, QTextCursor::KeepAnchor);
        textView_->setTextCursor(restored);
    }
    textView_->bodySize = text.bodySize();
    textView_->tailRoom = 0;
    textView_->fitInset();
    if (keeping == Keeping::view) {
        // The whole document is laid out as its opening was, as far as that went: laid out that
        // far, it shows the same pixels at the same scroll value.
        if (shownTop > 0) {
            layOutTo(shownAt, 2 * textView_->viewport()->height());
            bar.setValue(shownTop);
        }
        settle(tracking);
        if (EditorFindBar* find = EditorFindBar::shownOver(textView_)) find->searchAgain();
    } else if (place) {
        scroll(location(*place), false);
        settle(tracking);
    } else if (pendingLine_) {
        const std::int64_t line = *pendingLine_;
        pendingLine_.reset();
        QPointer<MarkdownPreviewCoordinator> self(this);
        QTimer::singleShot(0, this, [self, line] {
            if (!self || !self->output_) return;
            self->scroll(self->location(line), false);
            self->settle(true);
        });
    } else {
        settle(true);
    }
}

namespace {

// Where the line holding `location` starts in a view's text, in the view's scroll values.
int heightOf(const QTextEdit& view, int location) {
    QTextCursor cursor(view.document());
    cursor.setPosition(location);
    return view.cursorRect(cursor).top() + view.verticalScrollBar()->value();
}

}  // namespace

void MarkdownPreviewCoordinator::presentWhole(MarkdownPreviewText::Output built, const MarkdownPreviewText& text, Keeping keeping,
                                              std::int64_t revision, std::int64_t serial) {
    dropWaiting();
    if (!textView_) return;
    // What shows is the opening no more (a theme change redrew the document before).
    if (keeping == Keeping::view && !showsOpening_) keeping = Keeping::line;
    // An opening from the middle of the text cannot be swapped for the whole in the same view
    // at the same place without laying out all the text above it first.
    const std::optional<int> place = keeping == Keeping::view ? std::nullopt : std::optional(placeIn(built, keeping));
    const bool far = place ? *place > farLocation : shiftOf(built) > 0;
    if (!otherView_ || !far) {
        present(std::move(built), text, keeping);
        wholeIn(revision, text, serial);
        return;
    }
    MarkdownPreviewTextView& other = *otherView_;
    // Out of sight, it need not paint what it lays out.
    other.setUpdatesEnabled(false);
    other.setDocument(built.document.get());
    other.bodySize = text.bodySize();
    other.tailRoom = 0;
    other.fitInset();
    waiting_.emplace(Waiting{std::move(built), text, keeping, revision, serial, nullptr, 0, std::nullopt});
    // Found by hit tests on the long document shown: the first slice need not find it again.
    if (place) {
        waiting_->place = *place;
        waiting_->placeFor = placeKey();
    }
    // Turning a long document's layout on takes Qt about ten milliseconds, which this turn (with
    // its hit tests for the reader's place) cannot spare: out of sight, it waits for the next.
    layingOut_.start();
}

void MarkdownPreviewCoordinator::layOutWaiting() {
    if (!waiting_ || waiting_->slicing) return;
    QTextDocument& document = *waiting_->built.document;
    waiting_->slicing = std::make_unique<SlicedTextLayout>(document);
    document.setLayoutEnabled(true);
    // Swapped in after the slice that reached the place the reader is at by then, once that has
    // returned to the event loop (its slicing goes with the swap).
    waiting_->slicing->onSlice = [this] {
        if (waiting_ && waiting_->slicing->reaches(waitingPlace())) swapping_.start();
    };
}

MarkdownPreviewCoordinator::PlaceKey MarkdownPreviewCoordinator::placeKey() const {
    const QWidget& viewport = *textView_->viewport();
    return std::make_tuple(textView_->verticalScrollBar()->value(), viewport.width(), viewport.height(), pendingLine_);
}

int MarkdownPreviewCoordinator::waitingPlace() {
    if (!textView_) return placeIn(waiting_->built, waiting_->keeping);
    const auto key = placeKey();
    if (waiting_->placeFor != key) {
        waiting_->place = placeIn(waiting_->built, waiting_->keeping);
        waiting_->placeFor = key;
    }
    return waiting_->place;
}

void MarkdownPreviewCoordinator::wholeIn(std::int64_t revision, const MarkdownPreviewText& text, std::int64_t serial) {
    renderedRevision_ = revision;
    wholeShown(revision);
    // The theme changed while the document was built in the one before.
    if (!(palette_ == text.palette) && preview_) draw(preview_, true);
    refreshImagesChanged(serial);
}

int MarkdownPreviewCoordinator::placeIn(const MarkdownPreviewText::Output& built, Keeping keeping) const {
    if (keeping == Keeping::nothing) return pendingLine_ ? locationIn(built, *pendingLine_) : 0;
    const std::optional<std::int64_t> line = topLine();
    return line ? locationIn(built, *line) : 0;
}

int MarkdownPreviewCoordinator::shiftOf(const MarkdownPreviewText::Output& built) const {
    if (!output_ || output_->marks.empty()) return 0;
    const MarkdownPreviewText::Mark& first = output_->marks.front();
    return locationIn(built, first.line) - first.location;
}

void MarkdownPreviewCoordinator::dropWaiting() {
    if (!waiting_) return;
    Waiting dropped = std::move(*waiting_);
    waiting_.reset();
    dropped.slicing.reset();
    if (otherView_) otherView_->setDocument(blank_);
    letGo(dropped.built);
}

void MarkdownPreviewCoordinator::swapIn() {
    auto* area = textView_ ? qobject_cast<QStackedWidget*>(textView_->parentWidget()) : nullptr;
    if (!waiting_ || !otherView_ || !area) return;
    handBackTracking();
    Waiting waiting = std::move(*waiting_);
    waiting_.reset();
    MarkdownPreviewTextView& shown = *textView_;
    MarkdownPreviewTextView& next = *otherView_;
    // Where the reader is, read off the view shown before it goes: the source line at the top,
    // and (for an opening whose text the whole holds) how far into that line's block the view is.
    const std::optional<std::int64_t> line = waiting.keeping == Keeping::nothing ? pendingLine_ : topLine();
    const int shift = waiting.keeping == Keeping::view ? shiftOf(waiting.built) : 0;
    const int into = waiting.keeping == Keeping::view && line && shown.verticalScrollBar()->value() > 0
                         ? shown.verticalScrollBar()->value() - heightOf(shown, location(*line))
                         : 0;
    int anchor = 0;
    int position = 0;
    {
        const QTextCursor selected = shown.textCursor();
        anchor = selected.anchor() + shift;
        position = selected.position() + shift;
    }
    const bool focused = shown.hasFocus();
    const bool tracking = tracksScrolling_;
    tracksScrolling_ = false;

    // The views change places: the one laid out comes up, the other goes under with nothing in it.
    next.setFocusPolicy(shown.focusPolicy());
    shown.setFocusPolicy(Qt::NoFocus);
    next.setUpdatesEnabled(true);
    area->setCurrentWidget(&next);
    shown.setUpdatesEnabled(false);
    textView_ = &next;
    otherView_ = &shown;
    if (focused) next.setFocus(Qt::OtherFocusReason);
    EditorFindBar* find = EditorFindBar::shownOver(&next);
    if (find) find->raise();
    shown.setExtraSelections({});
    shown.setDocument(blank_);
    if (output_) letGo(*output_);
    letGo(notice_);
    output_ = std::move(waiting.built);
    slicing_ = std::move(waiting.slicing);
    followSlicing();
    renderedSize_ = waiting.text.size;
    const int length = output_->document->characterCount() - 1;
    if (std::max(anchor, position) <= length && (anchor != shift || position != shift)) {
        QTextCursor restored(output_->document.get());
        restored.setPosition(anchor);
        restored.setPosition(position, QTextCursor::KeepAnchor);
        next.setTextCursor(restored);
    }
    if (line) {
        scroll(location(*line), false);
        if (into > 0) next.verticalScrollBar()->setValue(next.verticalScrollBar()->value() + into);
    }
    if (waiting.keeping == Keeping::nothing) pendingLine_.reset();
    settleLater(waiting.keeping == Keeping::nothing || tracking);
    if (find) find->searchAgain(shift);
    wholeIn(waiting.revision, waiting.text, waiting.serial);
}

std::optional<std::int64_t> MarkdownPreviewCoordinator::topLine() const {
    if (!textView_ || !output_ || output_->document->isEmpty()) return std::nullopt;
    // At the top the text's first line shows. A hit test there falls in the inset above the
    // text, and while a long document is still being laid out Qt answers such a miss with a
    // place far down, whose line it then lays out to: seconds on a long text, and a wrong line.
    if (textView_->verticalScrollBar()->value() == 0) return output_->line(0);
    return output_->line(topPosition());
}

std::tuple<int, int, int, double, double, double> MarkdownPreviewCoordinator::topView() const {
    const QTextFrameFormat format = output_->document->rootFrame()->frameFormat();
    return std::make_tuple(textView_->verticalScrollBar()->value(), textView_->viewport()->width(), textView_->viewport()->height(),
                           format.leftMargin(), format.topMargin(), format.bottomMargin());
}

// The text position at the top of the pane, found by Qt's hit test as a click there would be,
// but without a cursor, which lays the text out to where it stands. While a long document is
// still being laid out, a point between two blocks is answered with a place far down in the
// part not laid out yet; such an answer is passed over for one a few pixels lower, in a block
// that has its lines.
int MarkdownPreviewCoordinator::topPosition() const {
    QTextDocument& document = *output_->document;
    const auto view = topView();
    if (topFound_ && topFound_->document == &document && topFound_->view == view) return topFound_->position;
    QAbstractTextDocumentLayout& layout = *document.documentLayout();
    const double x = textView_->currentInset().side + 1;
    const int top = textView_->verticalScrollBar()->value();
    const int height = std::max(2, textView_->viewport()->height());
    std::optional<int> first;
    for (int y = 1; y < height; y += 4) {
        const int position = layout.hitTest(QPointF(x, top + y), Qt::FuzzyHit);
        if (position < 0) continue;
        if (!first) first = position;
        const QTextBlock block = document.findBlock(position);
        if (block.isValid() && block.layout() && block.layout()->lineCount() > 0) {
            // Laid out there, the text stays as it is while the rest is laid out.
            topFound_ = TopFound{&document, view, position};
            return position;
        }
    }
    return first.value_or(0);
}

void MarkdownPreviewCoordinator::scroll(int location, bool reporting) {
    if (!textView_ || !output_ || output_->document->isEmpty()) return;
    if (reporting) handBackTracking();
    QTextDocument& document = *output_->document;
    const int clamped = std::clamp(location, 0, std::max(0, document.characterCount() - 2));
    QTextCursor cursor(&document);
    cursor.setPosition(clamped);
    QScrollBar& bar = *textView_->verticalScrollBar();
    const int visible = textView_->viewport()->height();
    const bool reaches = clamped == 0 || layOutTo(clamped, visible);
    const int top = textView_->cursorRect(cursor).top() + bar.value();
    // The last lines of a short text can reach the top of the pane. The text's start needs no
    // room below the text to reach the top, nor does a place a screen above the text's end;
    // and asking a long document's height lays it out whole, seconds on the main thread.
    if (reaches) {
        textView_->tailRoom = 0;
    } else {
        const double height = document.size().height() - textView_->tailRoom;
        textView_->tailRoom = std::max(0.0, top + visible - height);
    }
    textView_->fitInset();
    const bool tracking = tracksScrolling_;
    if (!reporting) tracksScrolling_ = false;
    // The text's first line (which may sit past a table's opening mark) shows with the inset above it.
    const bool first = clamped == 0 || top <= textView_->currentInset().top + 1;
    bar.setValue(first ? 0 : std::max(0, top));
    tracksScrolling_ = tracking;
    if (reporting) scrolled();
}

// Qt lays a long text out as the event loop turns; it answers for a place past what it has laid
// out with the end of that, and its scroll bar reaches only as far, until a turn later. Lays the
// text out from its start to `below` pixels under the top of the block at `location`, and lets the
// bar reach there; true when the text goes on that far.
bool MarkdownPreviewCoordinator::layOutTo(int location, int below) {
    QTextDocument& document = *output_->document;
    QAbstractTextDocumentLayout& layout = *document.documentLayout();
    QTextBlock block = document.findBlock(location);
    const double top = layout.blockBoundingRect(block).top();
    double reached = top;
    for (; block.isValid() && reached < top + below; block = block.next()) {
        reached = std::max(reached, layout.blockBoundingRect(block).bottom());
    }
    QScrollBar& bar = *textView_->verticalScrollBar();
    bar.setMaximum(std::max(bar.maximum(), int(reached) - textView_->viewport()->height()));
    return reached >= top + below;
}

void MarkdownPreviewCoordinator::settleLater(bool tracking) {
    settlingTracks_ = tracking;
    settling_.start();
}

void MarkdownPreviewCoordinator::handBackTracking() {
    if (!settling_.isActive()) return;
    settling_.stop();
    tracksScrolling_ = settlingTracks_;
}

void MarkdownPreviewCoordinator::settle(bool tracking) {
    settling_.stop();
    const auto line = topLine();
    if (line && personScrolled_ && line != lastReportedLine_ && hooks.onScrolled) hooks.onScrolled(*line);
    lastReportedLine_ = line;
    tracksScrolling_ = tracking;
}

void MarkdownPreviewCoordinator::scrolled() {
    // A scroll before a swap has settled is the person's.
    handBackTracking();
    if (!tracksScrolling_) return;
    const auto line = topLine();
    if (!line || line == lastReportedLine_) return;
    lastReportedLine_ = line;
    personScrolled_ = true;
    if (hooks.onScrolled) hooks.onScrolled(*line);
}

// -- Links.

void MarkdownPreviewCoordinator::linkClicked(const std::string& link) {
    if (link.starts_with('#')) {
        goToAnchor(link.substr(1));
        return;
    }
    if (!hooks.onLink) return;
    if (const auto anchor = hooks.onLink(link)) goToAnchor(*anchor);
}

void MarkdownPreviewCoordinator::goToAnchor(const std::string& anchor) {
    if (anchor.empty()) return;
    const QByteArray raw = QByteArray::fromStdString(anchor);
    QString decoded = QUrl::fromPercentEncoding(raw);
    if (decoded.contains(QChar::ReplacementCharacter) && !QString::fromUtf8(raw).contains(QChar::ReplacementCharacter)) {
        decoded = QString::fromUtf8(raw);
    }
    const std::string wanted = decoded.toLower().toStdString();
    if (output_) {
        if (const auto found = output_->anchors.find(wanted); found != output_->anchors.end()) {
            scroll(found->second, true);
            return;
        }
        // It may lie past the opening: the whole document, on its way, answers.
        if (showsOpening_) {
            awaitedAnchor_ = anchor;
            return;
        }
    }
    if (hooks.beep) hooks.beep();
}

// -- Images.

void MarkdownPreviewCoordinator::keep(const DecodedFiles& files, const std::set<std::string>& answered, std::int64_t lookedAt) {
    for (const std::string& source : answered) imageLooked_[source] = lookedAt;
    std::map<std::string, Cached> cache;
    for (const auto& [source, file] : files) {
        if (file.read) {
            if (!file.image.isNull()) cache.emplace(source, Cached{file.stamp, file.image});
            continue;
        }
        const auto cached = imageCache_.find(source);
        if (cached != imageCache_.end() && cached->second.stamp == file.stamp) cache.emplace(source, cached->second);
    }
    imageCache_ = std::move(cache);
    images_.clear();
    for (const auto& [source, cached] : imageCache_) images_.emplace(source, cached.image);
}

void MarkdownPreviewCoordinator::watchImages(const MarkdownPreview& preview, const std::string& folder,
                                             const std::shared_ptr<const ProjectFileSystem>& fileSystem) {
    std::map<std::string, std::vector<std::string>> table;
    for (const std::string& source : preview.imageSources()) {
        if (auto path = MarkdownPreview::machineImagePath(source, folder)) table[FilePathText::trimmed(*path)].push_back(source);
    }
    if (table == watchedImages_) return;
    watchedImages_ = table;
    delete imageWatch_.data();
    if (table.empty()) return;
    std::vector<std::string> paths;
    for (const auto& [path, sources] : table) paths.push_back(path);
    imageWatch_ = new QObject(this);
    QPointer<MarkdownPreviewCoordinator> self(this);
    bridgeStream<ProjectFileEvent>(imageWatch_, fileSystem->eventsFiles(paths), [self](ProjectFileEvent event) {
        if (!self) return;
        if (const auto* changes = std::get_if<ProjectFileChanges>(&event)) self->imagesChanged(changes->changes);
    });
}

void MarkdownPreviewCoordinator::imagesChanged(const std::vector<ProjectFileChange>& changes) {
    std::set<std::string> affected;
    const bool everything = std::any_of(changes.begin(), changes.end(), [](const ProjectFileChange& change) {
        return change.flags.contains(FileChangeFlags::mustRescan) || change.flags.contains(FileChangeFlags::rootChanged);
    });
    for (const auto& [path, sources] : watchedImages_) {
        const bool named = everything || std::any_of(changes.begin(), changes.end(), [&](const ProjectFileChange& change) {
                               return FilePathText::trimmed(change.path) == path;
                           });
        if (named) affected.insert(sources.begin(), sources.end());
    }
    if (affected.empty()) return;
    ++imageEventSerial_;
    for (const std::string& source : affected) imageChanged_[source] = imageEventSerial_;
    refreshImages();
}

void MarkdownPreviewCoordinator::refreshImages() {
    if (!buffer_ || !buffer_->machine() || !preview_) return;
    if (!rendering_.isFinished() && renderedRevision_ != buffer_->textRevision.get()) return;
    imageRefresh_.cancel();
    const MachineID machine = *buffer_->machine();
    const std::string folder = machineFolderOf(*buffer_);
    const FileSystems fileSystems = fileSystems_;
    const MarkdownPreviewImages::Known known = knownStamps();
    const std::set<std::string> fresh = freshImages();
    const std::int64_t serial = imageEventSerial_;
    const std::int64_t revision = renderedRevision_;
    std::shared_ptr<const MarkdownPreview> preview = preview_;
    std::shared_ptr<EditorBuffer> buffer = buffer_;
    QPointer<MarkdownPreviewCoordinator> self(this);
    std::shared_ptr<WorkerGate> workers = workers_;
    auto task = [=](std::stop_token stop) -> QCoro::Task<> {
        if (!fileSystems.remote) co_return;
        std::shared_ptr<const ProjectFileSystem> fileSystem = co_await fileSystems.remote(machine);
        if (!fileSystem || !self || stop.stop_requested()) co_return;
        auto looking = [preview, folder, fileSystem, known, fresh, workers] {
            auto look = MarkdownPreviewImages::look(*preview, folder, *fileSystem, known, fresh);
            DecodedFiles files = WorkerGate::through(workers, [&] { return decodeAll(look.files); });
            return std::make_pair(std::move(files), std::move(look.answered));
        };
        std::pair<DecodedFiles, std::set<std::string>> looked;
        try {
            looked = co_await inBackground(stop, looking);
        } catch (const CancellationError&) {
            co_return;
        }
        if (!self || stop.stop_requested() || self->buffer_ != buffer || self->renderedRevision_ != revision) co_return;
        const MarkdownPreviewImages::Known before = self->knownStamps();
        self->keep(looked.first, looked.second, serial);
        if (self->knownStamps() != before) self->draw(self->preview_, true);
        self->refreshImagesChanged(serial);
    };
    imageRefresh_ = UITask(std::move(task), "look at preview images");
}

void MarkdownPreviewCoordinator::refreshImagesChanged(std::int64_t since) {
    const bool newer = std::any_of(imageChanged_.begin(), imageChanged_.end(), [since](const auto& entry) { return entry.second > since; });
    if (newer) refreshImages();
}

}  // namespace kestrow
