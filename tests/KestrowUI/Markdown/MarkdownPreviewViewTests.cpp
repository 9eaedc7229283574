#include "KestrowUI/Markdown/MarkdownPreviewView.h"

#include "KestrowCore/Files/TextFile.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Markdown/MarkdownPreviewCoordinator.h"
#include "KestrowUI/Markdown/MarkdownPreviewText.h"
#include "KestrowUI/Markdown/MarkdownPreviewTextView.h"
#include "KestrowUI/Markdown/PreviewImageDecoding.h"
#include "tests/KestrowUI/Editor/EditorTesting.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::turnUntil;

Bytes pngOf(QImage image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.begin(), bytes.end());
}

std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(value >> (24 - 8 * i));
}

// A small PNG whose header declares another size (its checksum kept valid).
Bytes pngDeclaring(int width, int height) {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    Bytes png = pngOf(image);
    // Signature (8), length (4), "IHDR" (4), then width and height.
    putBigEndian(png, 16, std::uint32_t(width));
    putBigEndian(png, 20, std::uint32_t(height));
    putBigEndian(png, 29, crc32Of(png.data() + 12, 17));
    return png;
}

void writeFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::filesystem::create_directories(file.parent_path());
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

struct PreviewFixture {
    testing::TempDir dir;
    std::shared_ptr<testing::ScriptedProjectFileSystem> local = std::make_shared<testing::ScriptedProjectFileSystem>();
    std::shared_ptr<testing::ScriptedProjectFileSystem> remote =
        std::make_shared<testing::ScriptedProjectFileSystem>(MachineID::fromRawValue("box"));
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::vector<std::int64_t> scrolled;
    std::vector<std::string> links;
    std::optional<std::string> linkAnswer;
    int escapes = 0;
    int beeps = 0;
    std::shared_ptr<EditorBuffer> buffer;
    std::unique_ptr<MarkdownPreviewView> view;

    ~PreviewFixture() {
        view.reset();
        buffer.reset();
        turnUntil([&] { return clock->sleepers() == 0; });
    }

    FileSystems systems() {
        FileSystems made;
        made.local = local;
        made.remote = [this](MachineID) -> QCoro::Task<std::shared_ptr<const ProjectFileSystem>> {
            co_return std::shared_ptr<const ProjectFileSystem>(remote);
        };
        return made;
    }

    void open(const std::string& text, std::optional<std::int64_t> startLine = std::nullopt, bool onMachine = false) {
        start(text, startLine, onMachine);
        ASSERT_TRUE(turnUntil([&] { return coordinator().renderedRevision() == buffer->textRevision.get(); }));
    }

    // The view made, its first render under way.
    void start(const std::string& text, std::optional<std::int64_t> startLine = std::nullopt, bool onMachine = false) {
        const Bytes bytes(text.begin(), text.end());
        const std::filesystem::path file = dir / "README.md";
        const std::optional<MachineID> machine = onMachine ? MachineID::fromRawValue("box") : std::nullopt;
        const FileLocation place{machine, onMachine ? "/doc/README.md" : file.string()};
        buffer = EditorBuffer::make(place, place, FileKey{machine, place.path}, file, file, bytes, TextFile::decode(bytes), true,
                                    13, systems(), clock);
        MarkdownPreviewView::Hooks hooks;
        hooks.onScrolled = [this](std::int64_t line) { scrolled.push_back(line); };
        hooks.onLink = [this](const std::string& link) {
            links.push_back(link);
            return linkAnswer;
        };
        hooks.onEscape = [this] { ++escapes; };
        hooks.beep = [this] { ++beeps; };
        view = std::make_unique<MarkdownPreviewView>(buffer, systems(), TerminalTheme::kestrowLight(), startLine, hooks, clock);
        view->resize(800, 300);
        view->show();
    }

    // Starts a long text whose whole document waits, once its opening shows, for release().
    void startHeld(const std::string& text, std::optional<std::int64_t> startLine = std::nullopt) {
        start(text, startLine);
        coordinator().beforeWhole = [clock = clock](std::stop_token stop) -> QCoro::Task<> { co_await clock->sleep(1h, stop); };
        ASSERT_TRUE(turnUntil([&] { return coordinator().showsOpening() && coordinator().tracksScrolling(); }));
        ASSERT_EQ(coordinator().shownRevision(), buffer->textRevision.get());
        ASSERT_NE(coordinator().renderedRevision(), buffer->textRevision.get());
    }
    void release() {
        clock->advance(1h);
        ASSERT_TRUE(turnUntil([&] { return coordinator().renderedRevision() == buffer->textRevision.get(); }));
        EXPECT_FALSE(coordinator().showsOpening());
    }

    MarkdownPreviewCoordinator& coordinator() const { return view->coordinator(); }
    QString shown() const { return view->textView().document()->toPlainText(); }
    // Lets the clock run, a pause at a time, until the condition holds: an edit's render waits
    // on the clock beside the buffer's own timers.
    bool runUntil(const std::function<bool()>& condition) {
        return turnUntil([&] {
            clock->advance(200ms);
            return condition();
        });
    }
    int top() const { return view->textView().verticalScrollBar()->value(); }
    void type(const QString& text) { buffer->edit(int(buffer->text().size()), 0, text); }
};

std::string longDocument() {
    std::string text = "# Top\n\n";
    for (int i = 0; i < 60; ++i) text += "Paragraph " + std::to_string(i) + " with a few words in it.\n\n";
    return text + "## Caf\u00E9 Two\n\nend\n";
}

// Paragraphs, a line each, after a heading; the last heading is at line 2 * paragraphs + 3.
std::string longRead(int paragraphs = 2000) {
    std::string text = "# Top\n\n";
    for (int i = 0; i < paragraphs; ++i) text += "Paragraph " + std::to_string(i) + " with a few words in it.\n\n";
    return text + "## Far Below\n\nend\n";
}

// A long text shows its first screens from the reader's place at once (from its start, or from
// a screen above a place far down), and the whole document takes their place keeping the view
// (to the pixel, at the start), the selection and the find bar's current match, which then
// counts the matches of the whole text.
TEST(MarkdownPreviewView, ALongTextShowsItsOpeningFirstAndTheWholeKeepsTheView) {
    for (const std::optional<std::int64_t> startLine : {std::optional<std::int64_t>(), std::optional<std::int64_t>(801)}) {
        SCOPED_TRACE(startLine.value_or(0));
        PreviewFixture f;
        f.startHeld(longRead(), startLine);
        const QString opening = f.shown();
        EXPECT_EQ(opening.contains("Top\nParagraph 0 "), !startLine);
        EXPECT_FALSE(opening.contains("Paragraph 1999"));
        if (startLine) {
            EXPECT_TRUE(opening.contains("Paragraph 399 ")) << "the start line's paragraph";
            EXPECT_FALSE(opening.contains("Paragraph 300 ")) << "not the text far above it";
            EXPECT_EQ(f.coordinator().topLine(), 801) << "opened at the start line";
        }

        EditorFindBar* bar = EditorFindBar::of(&f.view->textView());
        ASSERT_NE(bar, nullptr);
        bar->open();
        bar->field()->setText(QStringLiteral("Paragraph"));
        EXPECT_LT(bar->matches().size(), 2000u) << "the opening's matches";
        bar->next();
        const QString selectedParagraph = f.view->textView().textCursor().block().text();
        f.view->textView().verticalScrollBar()->setValue(f.top() + 37);
        const int top = f.top();
        const auto line = f.coordinator().topLine();
        // The block at the top of the view, and how far above the view it starts.
        const auto atTop = [&] {
            const QTextEdit& view = f.view->textView();
            const QTextBlock block = view.cursorForPosition(QPoint(view.viewport()->width() / 2, 1)).block();
            return std::pair(block.text(), view.cursorRect(QTextCursor(block)).top());
        };
        const auto shownAtTop = atTop();
        const std::size_t reported = f.scrolled.size();

        f.release();
        EXPECT_EQ(f.shown().startsWith(opening), !startLine);
        EXPECT_TRUE(f.shown().contains(opening));
        EXPECT_TRUE(f.shown().endsWith("Far Below\nend"));
        if (!startLine) {
            EXPECT_EQ(f.top(), top) << "the whole laid out as its opening was";
        }
        EXPECT_EQ(f.coordinator().topLine(), line);
        EXPECT_EQ(atTop(), shownAtTop) << "the same pixels at the top";
        EXPECT_EQ(f.scrolled.size(), reported) << "the reader did not move";
        const std::vector<int> matches = bar->matches();
        EXPECT_EQ(matches.size(), 2000u);
        const QTextCursor selected = f.view->textView().textCursor();
        EXPECT_EQ(selected.selectedText(), "Paragraph");
        EXPECT_EQ(selected.block().text(), selectedParagraph) << "the same match selected";
        const auto current = std::find(matches.begin(), matches.end(), selected.selectionStart());
        ASSERT_NE(current, matches.end());
        bar->next();
        EXPECT_EQ(f.view->textView().textCursor().selectionStart(), *std::next(current)) << "the current match kept";
    }
}

// An anchor below the opening, clicked while only the opening shows, is gone to once the whole
// document is there; a theme chosen meanwhile colours the whole document.
TEST(MarkdownPreviewView, WhatIsAskedWhileTheOpeningShowsHoldsForTheWhole) {
    PreviewFixture f;
    f.startHeld(longRead());
    f.coordinator().linkClicked("#far-below");
    EXPECT_EQ(f.beeps, 0) << "not missing, only not there yet";
    EXPECT_EQ(f.top(), 0);
    f.view->setTheme(TerminalTheme::kestrowDark());

    f.release();
    EXPECT_EQ(f.beeps, 0);
    EXPECT_GT(f.top(), 0);
    EXPECT_EQ(f.coordinator().topLine(), 4003);
    ASSERT_FALSE(f.scrolled.empty());
    EXPECT_EQ(f.scrolled.back(), 4003);
    // Far down, the document in the new theme is built on a worker and laid out out of sight
    // before it shows.
    ASSERT_TRUE(turnUntil([&] { return !f.coordinator().redrawing() && !f.coordinator().laysOutOutOfSight(); }));
    EXPECT_EQ(f.coordinator().topLine(), 4003);
    const QTextCursor paragraph = f.view->textView().document()->find(QStringLiteral("Paragraph 1999"));
    ASSERT_FALSE(paragraph.isNull());
    EXPECT_EQ(paragraph.charFormat().foreground().color(),
              EditorPalette::qColor(EditorPalette(TerminalTheme::kestrowDark()).foreground));
    f.coordinator().linkClicked("#nowhere");
    EXPECT_EQ(f.beeps, 1);
}

TEST(MarkdownPreviewView, RendersAfterAPauseInTheTypingOnlyTheNewestText) {
    PreviewFixture f;
    f.open("first");
    EXPECT_EQ(f.shown(), "first");
    f.type(" a");
    ASSERT_TRUE(f.clock->waitForSleepers(1));
    f.clock->advance(100ms);
    f.type("b");
    ASSERT_TRUE(turnUntil([&] { return f.clock->sleepers() >= 1; }));
    f.clock->advance(100ms);
    EXPECT_EQ(f.shown(), "first") << "each edit starts the pause again";
    ASSERT_TRUE(f.runUntil([&] { return f.shown() == "first ab"; }));
    EXPECT_EQ(f.coordinator().renderedRevision(), f.buffer->textRevision.get());
    // Built on a worker, the document was handed to the window's thread before it was shown.
    ASSERT_TRUE(f.coordinator().output());
    EXPECT_EQ(f.coordinator().output()->document->thread(), QThread::currentThread());
}

TEST(MarkdownPreviewView, ATextOverTheLimitShowsTheNoticeUntilItIsShorter) {
    PreviewFixture f;
    f.open(std::string(std::size_t(MarkdownPreview::sizeLimit) + 1, 'a'));
    EXPECT_EQ(f.shown(), MarkdownPreviewText::tooLongText) << "nothing parsed";
    EXPECT_FALSE(f.coordinator().output().has_value());
    f.buffer->edit(0, int(f.buffer->text().size()) - 5, QString());
    ASSERT_TRUE(f.runUntil([&] { return f.shown() == "aaaaa"; }));
}

// A re-render hands the document shown before to a worker to delete: it goes, with its layout
// and image handler, while the view goes on showing, marking and painting the new one.
TEST(MarkdownPreviewView, ADocumentReplacedIsDeletedAndTheViewGoesOnWorking) {
    PreviewFixture f;
    writeFile(f.dir / "dot.png", pngOf(QImage(4, 4, QImage::Format_RGB32)));
    f.open(longDocument() + "![dot](dot.png)\n");
    ASSERT_TRUE(f.coordinator().output());
    QPointer<QTextDocument> first = f.coordinator().output()->document.get();
    QPointer<QObject> firstLayout = static_cast<QObject*>(first->documentLayout());
    EditorFindBar* bar = EditorFindBar::of(&f.view->textView());
    ASSERT_NE(bar, nullptr);
    bar->open();
    bar->field()->setText(QStringLiteral("Paragraph"));
    ASSERT_EQ(bar->matches().size(), 60u);
    f.view->textView().verticalScrollBar()->setValue(f.view->textView().verticalScrollBar()->maximum() / 2);

    f.type("tail words");
    ASSERT_TRUE(f.runUntil([&] { return f.shown().endsWith("tail words"); }));
    ASSERT_TRUE(turnUntil([&] { return first.isNull() && f.coordinator().disposal().pending() == 0; }));
    EXPECT_TRUE(firstLayout.isNull());
    QTextDocument* shown = f.view->textView().document();
    for (const auto& mark : f.view->textView().extraSelections()) EXPECT_EQ(mark.cursor.document(), shown);
    (void)f.view->grab();
    bar->next();
    EXPECT_EQ(f.view->textView().textCursor().document(), shown);
    EXPECT_EQ(f.view->textView().textCursor().selectedText(), "Paragraph");

    // Into the notice and out again: each document and notice let go is deleted too.
    QPointer<QTextDocument> second = shown;
    f.buffer->edit(0, 0, QString(qsizetype(MarkdownPreview::sizeLimit), QChar('a')));
    ASSERT_TRUE(f.runUntil([&] { return f.shown() == MarkdownPreviewText::tooLongText; }));
    QPointer<QTextDocument> notice = f.view->textView().document();
    f.buffer->edit(0, int(MarkdownPreview::sizeLimit), QString());
    ASSERT_TRUE(f.runUntil([&] { return f.shown().endsWith("tail words"); }));
    ASSERT_TRUE(turnUntil([&] { return second.isNull() && notice.isNull(); }));
    (void)f.view->grab();
}

// Kept at the top, a re-render of a long text is laid out as the event loop turns, not whole at
// once (seconds on the main thread for a long one).
TEST(MarkdownPreviewView, AReRenderAtTheTopIsNotLaidOutWholeAtOnce) {
    PreviewFixture f;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "Paragraph " + std::to_string(i) + " of a long text.\n\n";
    f.open(text);
    (void)f.view->textView().document()->size();
    f.type("tail words");
    ASSERT_TRUE(f.runUntil([&] { return f.shown().endsWith("tail words"); }));
    const QTextBlock last = f.view->textView().document()->lastBlock();
    ASSERT_NE(last.layout(), nullptr);
    EXPECT_EQ(last.layout()->lineCount(), 0) << "the end of the new document laid out as it was shown";
    EXPECT_EQ(f.top(), 0);
}

// The document shown before a re-render is deleted on a worker only once the new one is laid out
// to its end here (deleted beside that layout, it slows each of its steps); a re-render while
// one waits lets that one go at once, so that no more than one waits.
TEST(MarkdownPreviewView, ADocumentReplacedGoesOnceTheNewOneIsLaidOut) {
    PreviewFixture f;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "Paragraph " + std::to_string(i) + " of a long text.\n\n";
    f.open(text);
    const auto laidOut = [](const QTextDocument* document) {
        const QTextBlock last = document->lastBlock();
        return last.layout() && last.layout()->lineCount() > 0;
    };
    ASSERT_TRUE(turnUntil([&] { return laidOut(f.view->textView().document()); }));
    QPointer<QTextDocument> first = f.view->textView().document();

    f.type("tail words");
    ASSERT_TRUE(f.runUntil([&] { return f.shown().endsWith("tail words"); }));
    QPointer<QTextDocument> second = f.view->textView().document();
    ASSERT_FALSE(laidOut(second));
    bool waited = true;
    ASSERT_TRUE(turnUntil([&] {
        if (laidOut(second)) return true;
        waited = waited && !first.isNull() && f.coordinator().disposal().pending() == 0;
        return false;
    }));
    EXPECT_TRUE(waited) << "the old document went while the new one was laid out";
    ASSERT_TRUE(turnUntil([&] { return first.isNull() && !f.coordinator().lettingGo(); }));

    f.type(" one");
    ASSERT_TRUE(f.runUntil([&] { return f.shown().endsWith(" one"); }));
    f.type(" two");
    ASSERT_TRUE(f.runUntil([&] { return f.shown().endsWith(" two"); }));
    QPointer<QTextDocument> fourth = f.view->textView().document();
    ASSERT_TRUE(turnUntil([&] { return second.isNull(); }));
    EXPECT_FALSE(laidOut(fourth)) << "two let go: the first of them went at once";
    ASSERT_TRUE(turnUntil([&] { return !f.coordinator().lettingGo(); }));
    EXPECT_TRUE(laidOut(fourth));
    const auto screenshots = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(screenshots);
    f.view->grab().save(QString::fromStdString((screenshots / "preview-after-rerenders.png").string()));
}

TEST(MarkdownPreviewView, InPageLinksScrollAndReportAndOthersGoToTheOwner) {
    PreviewFixture f;
    f.open(longDocument() + "\n[down](#Caf%C3%A9-Two) [gone](#nowhere) [empty](#) [other](notes.md#x)\n");
    ASSERT_TRUE(turnUntil([&] { return f.coordinator().tracksScrolling(); }));
    EXPECT_TRUE(f.scrolled.empty()) << "a pane the reader never moved reports nothing";

    f.coordinator().linkClicked("#CAF%C3%89-Two");
    EXPECT_GT(f.top(), 0);
    ASSERT_EQ(f.scrolled.size(), 1u);
    EXPECT_EQ(f.scrolled.back(), 123) << "the heading's source line";

    f.coordinator().linkClicked("#");
    f.coordinator().linkClicked("#nowhere");
    EXPECT_EQ(f.beeps, 1) << "a missing anchor beeps, an empty one does nothing";

    f.linkAnswer = "top";
    f.coordinator().linkClicked("notes.md#x");
    EXPECT_EQ(f.links, (std::vector<std::string>{"notes.md#x"}));
    EXPECT_EQ(f.top(), 0) << "the owner's answer is an anchor of this document";
    EXPECT_EQ(f.scrolled.back(), 1);
}

TEST(MarkdownPreviewView, OpensAtTheStartLineAndKeepsItsPlaceAcrossEdits) {
    PreviewFixture f;
    f.open(longDocument(), 62);
    ASSERT_TRUE(turnUntil([&] { return f.coordinator().tracksScrolling(); }));
    EXPECT_EQ(f.coordinator().topLine(), 61) << "the paragraph that holds the line";
    EXPECT_TRUE(f.scrolled.empty());

    f.buffer->edit(0, 0, QStringLiteral("new first line\n\n"));
    ASSERT_TRUE(f.runUntil([&] { return f.coordinator().renderedRevision() == f.buffer->textRevision.get(); }));
    EXPECT_EQ(f.coordinator().topLine(), 61) << "the place kept by source line";
}

// Far down a long text, past what Qt has laid out when the view first shows: the view opens at
// the start line, and goes to an anchor near the end, with the room below the text to do so.
TEST(MarkdownPreviewView, ALongTextOpensFarDownAtTheStartLine) {
    PreviewFixture f;
    f.open(longRead(8000), 15801);
    ASSERT_TRUE(turnUntil([&] { return f.coordinator().tracksScrolling(); }));
    EXPECT_FALSE(f.coordinator().showsOpening());
    EXPECT_EQ(f.coordinator().topLine(), 15801);
    f.coordinator().linkClicked("#far-below");
    EXPECT_EQ(f.coordinator().topLine(), 16003);
    EXPECT_GT(f.view->textView().tailRoom, 0);
}

// Far down a long text, a re-render is laid out out of sight: the document shown stays and can
// be read on meanwhile, then the new one takes its place at the line the reader has reached,
// with the selection, the keyboard and the find bar's marks, and the old one goes. The next
// re-render swaps back; a theme change is built on a worker and swapped in alike.
TEST(MarkdownPreviewView, AReRenderFarDownIsLaidOutOutOfSightAndTakesThePlaceReached) {
    PreviewFixture f;
    f.open(longRead(8000), 15801);
    ASSERT_TRUE(turnUntil([&] { return f.coordinator().tracksScrolling() && !f.coordinator().laysOutOutOfSight(); }));
    MarkdownPreviewTextView* first = &f.view->textView();
    EXPECT_EQ(f.coordinator().topLine(), 15801);
    EditorFindBar* bar = EditorFindBar::of(first);
    ASSERT_NE(bar, nullptr);
    bar->open();
    bar->field()->setText(QStringLiteral("words"));
    EXPECT_EQ(bar->matches().size(), 8000u);
    first->setTextCursor(first->document()->find(QStringLiteral("Paragraph 7900 ")));
    QPointer<QTextDocument> before = first->document();

    f.type("\n\ntail words");
    ASSERT_TRUE(f.runUntil([&] { return f.coordinator().laysOutOutOfSight(); }));
    EXPECT_EQ(&f.view->textView(), first);
    EXPECT_FALSE(f.shown().endsWith("tail words")) << "the document shown stays while the new one is laid out";
    const auto was = f.coordinator().topLine();
    first->verticalScrollBar()->setValue(f.top() + 200);
    const auto reached = f.coordinator().topLine();
    ASSERT_TRUE(reached.has_value() && was.has_value());
    EXPECT_GT(*reached, *was) << "read on";

    ASSERT_TRUE(turnUntil([&] { return !f.coordinator().laysOutOutOfSight(); }));
    MarkdownPreviewTextView* second = &f.view->textView();
    EXPECT_NE(second, first) << "the views changed places";
    EXPECT_TRUE(f.shown().endsWith("tail words"));
    EXPECT_EQ(f.coordinator().topLine(), reached);
    EXPECT_EQ(second->textCursor().selectedText(), "Paragraph 7900 ");
    EXPECT_NE(second->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(first->focusPolicy(), Qt::NoFocus) << "the view out of sight takes no keyboard";
    ASSERT_TRUE(turnUntil([&] { return before.isNull() && f.coordinator().disposal().pending() == 0; }));
    EXPECT_TRUE(first->document()->isEmpty());
    EXPECT_EQ(bar->matches().size(), 8001u) << "the find bar searches the text shown";
    EXPECT_TRUE(first->extraSelections().isEmpty());
    ASSERT_FALSE(second->extraSelections().isEmpty());
    for (const auto& mark : second->extraSelections()) EXPECT_EQ(mark.cursor.document(), second->document());

    f.type(" more");
    ASSERT_TRUE(f.runUntil([&] { return f.shown().endsWith("more"); }));
    EXPECT_EQ(&f.view->textView(), first);
    EXPECT_EQ(f.coordinator().topLine(), reached);
    EXPECT_TRUE(second->document()->isEmpty());

    const QTextDocument* light = first->document();
    f.view->setTheme(TerminalTheme::kestrowDark());
    EXPECT_TRUE(f.coordinator().redrawing()) << "built off the main thread";
    EXPECT_EQ(f.view->textView().document(), light);
    ASSERT_TRUE(turnUntil([&] { return !f.coordinator().redrawing() && !f.coordinator().laysOutOutOfSight(); }));
    EXPECT_EQ(&f.view->textView(), second);
    EXPECT_EQ(f.coordinator().topLine(), reached);
    const QTextCursor paragraph = second->document()->find(QStringLiteral("Paragraph 7900 "));
    ASSERT_FALSE(paragraph.isNull());
    EXPECT_EQ(paragraph.charFormat().foreground().color(),
              EditorPalette::qColor(EditorPalette(TerminalTheme::kestrowDark()).foreground));
}

// The document laid out far down settles in the turn after it is swapped in: the person's
// scroll in between is reported as any other, at the line it reached.
TEST(MarkdownPreviewView, AScrollRightAfterASwapFarDownIsReported) {
    PreviewFixture f;
    f.open(longRead(8000), 15801);
    ASSERT_TRUE(turnUntil([&] { return f.coordinator().tracksScrolling() && !f.coordinator().laysOutOutOfSight(); }));
    f.type("\n\ntail words");
    ASSERT_TRUE(f.runUntil([&] { return f.coordinator().laysOutOutOfSight(); }));
    ASSERT_TRUE(turnUntil([&] { return !f.coordinator().laysOutOutOfSight(); }));
    ASSERT_FALSE(f.coordinator().tracksScrolling()) << "settled in the turn of the swap";
    ASSERT_TRUE(f.scrolled.empty());
    f.view->textView().verticalScrollBar()->setValue(f.top() + 200);
    ASSERT_FALSE(f.scrolled.empty());
    EXPECT_EQ(f.scrolled.back(), f.coordinator().topLine());
    EXPECT_GT(f.scrolled.back(), 15801);
    EXPECT_TRUE(f.coordinator().tracksScrolling());
}

// Resized while a document far down is laid out out of sight, the text under the one shown is
// laid out again at the new width, and the swap still lands on the reader's line.
TEST(MarkdownPreviewView, AResizeWhileADocumentIsLaidOutOutOfSightKeepsThePlace) {
    PreviewFixture f;
    f.open(longRead(8000), 15801);
    ASSERT_TRUE(turnUntil([&] { return f.coordinator().tracksScrolling() && !f.coordinator().laysOutOutOfSight(); }));
    f.type("\n\ntail words");
    ASSERT_TRUE(f.runUntil([&] { return f.coordinator().laysOutOutOfSight(); }));
    f.view->resize(420, 300);
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.coordinator().laysOutOutOfSight());
    const auto line = f.coordinator().topLine();
    ASSERT_TRUE(line.has_value());

    ASSERT_TRUE(turnUntil([&] { return !f.coordinator().laysOutOutOfSight(); }));
    EXPECT_TRUE(f.shown().endsWith("tail words"));
    EXPECT_EQ(f.coordinator().topLine(), line);
    const QTextEdit& shown = f.view->textView();
    EXPECT_EQ(shown.document()->pageSize().width(), shown.viewport()->width()) << "laid out at the new width";
}

TEST(MarkdownPreviewView, EscapeGoesToTheOwnerAndTheTextCannotBeEdited) {
    PreviewFixture f;
    f.open("read only");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&f.view->textView(), &escape);
    EXPECT_EQ(f.escapes, 1);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(&f.view->textView(), &letter);
    EXPECT_EQ(f.shown(), "read only");
    EXPECT_EQ(f.buffer->text(), "read only");
}

// A click on a link, as the mouse makes it, reaches the owner with the link as written; a drag
// that selects text across a link does not follow it.
TEST(MarkdownPreviewView, AClickedLinkReachesTheOwner) {
    PreviewFixture f;
    f.open("See [the notes](docs/notes.md) or [the site](https://example.com/a).\n");
    MarkdownPreviewTextView& text = f.view->textView();
    ASSERT_TRUE(turnUntil([&] { return text.isVisible() && text.viewport()->width() > 0; }));
    const auto centreOf = [&](const QString& words) {
        const QTextCursor found = text.document()->find(words);
        EXPECT_FALSE(found.isNull()) << words.toStdString();
        QTextCursor middle(text.document());
        middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
        return text.cursorRect(middle).center();
    };
    QTest::mouseClick(text.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf("the notes"));
    QTest::mouseClick(text.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf("the site"));
    EXPECT_EQ(f.links, (std::vector<std::string>{"docs/notes.md", "https://example.com/a"}));

    QTest::mousePress(text.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf("the notes"));
    QTest::mouseMove(text.viewport(), centreOf("or"));
    QTest::mouseRelease(text.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf("or"));
    EXPECT_EQ(f.links.size(), 2u);
}

TEST(MarkdownPreviewView, TheEditorsFindBarSearchesTheRenderedText) {
    PreviewFixture f;
    f.open("# Find me\n\nonce *find* twice **FIND**");
    ASSERT_EQ(EditorFindBar::textOf(&f.view->textView()), &f.view->textView());
    EditorFindBar* bar = EditorFindBar::of(&f.view->textView());
    ASSERT_NE(bar, nullptr);
    bar->open();
    bar->field()->setText(QStringLiteral("find"));
    EXPECT_EQ(bar->matches().size(), 3u) << "the rendered words, not the markup";
    bar->next();
    EXPECT_EQ(f.view->textView().textCursor().selectedText().toLower(), "find");
}

TEST(MarkdownPreviewView, LocalImagesAreShownAndOversizedDeclarationsRefused) {
    PreviewFixture f;
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    writeFile(f.dir / "img/pic.png", pngOf(picture));
    writeFile(f.dir / "huge.png", pngDeclaring(50'000, 50'000));
    f.open("![a](img/pic.png) ![b](huge.png) ![c](gone.png)");
    ASSERT_EQ(f.coordinator().images().size(), 1u);
    EXPECT_EQ(f.coordinator().images().at("img/pic.png").size(), QSize(30, 20));
    EXPECT_TRUE(f.shown().contains('b')) << "the refused image shows its placeholder";
    EXPECT_TRUE(PreviewImageDecoding::decoded(pngDeclaring(50'000, 50'000)).isNull());
    EXPECT_FALSE(PreviewImageDecoding::decoded(pngDeclaring(2, 2)).isNull()) << "the checksum trick itself decodes";
}

TEST(MarkdownPreviewView, MachineImagesAreWatchedAndLookedAtAgainWhenTheyChange) {
    PreviewFixture f;
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const Bytes png = pngOf(picture);
    f.remote->put("/doc/a.png", std::string(png.begin(), png.end()));
    f.remote->put("/doc/b.png", std::string(png.begin(), png.end()));
    f.open("![](a.png) ![](./a.png) ![](b.png)", std::nullopt, true);
    ASSERT_EQ(f.coordinator().images().size(), 3u);
    EXPECT_EQ(f.coordinator().watchedImages().at("/doc/a.png"), (std::vector<std::string>{"./a.png", "a.png"}));
    ASSERT_TRUE(turnUntil([&] { return f.remote->watchesOpened() == 1; }));
    const int reads = f.remote->reads();

    // A change of a path no image names refreshes nothing.
    f.remote->deliver(ProjectFileChanges{{ProjectFileChange{"/doc/other.png", {}, {}}}});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.remote->reads(), reads);

    // One changed file named by two sources refreshes both; a change that arrives during that
    // look starts a look of its own, which asks again about the first file too.
    f.remote->put("/doc/a.png", std::string(png.begin(), png.end()));
    f.remote->holdReads(true);
    f.remote->deliver(ProjectFileChanges{{ProjectFileChange{"/doc/a.png/", {}, {}}}});
    ASSERT_TRUE(turnUntil([&] { return f.remote->waitingReads() == 2; }));
    f.remote->put("/doc/b.png", std::string(png.begin(), png.end()));
    f.remote->deliver(ProjectFileChanges{{ProjectFileChange{"/doc/b.png", {}, {}}}});
    // The second change must reach the preview while the first look still waits: once it has,
    // no image counts as fresh.
    ASSERT_TRUE(turnUntil([&] { return f.coordinator().freshImages().empty(); }));
    f.remote->holdReads(false);
    ASSERT_TRUE(turnUntil([&] { return f.remote->reads() == reads + 5 && f.coordinator().freshImages().size() == 3; }));
    EXPECT_EQ(f.coordinator().images().size(), 3u);
    EXPECT_EQ(f.coordinator().freshImages(), (std::set<std::string>{"./a.png", "a.png", "b.png"}));
}

}  // namespace
}  // namespace kestrow
