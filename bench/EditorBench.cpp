// The editor with a long file: opening 8,000,000 bytes (100,000 lines) until the page has
// painted, beside a bare read of the file plus QTextDocument::setPlainText (the plain layout) on
// a worker, answered on the main thread and shown in a bare plain-text view until it paints, the
// least an open can cost without the main thread touching the disk, in the same round (goal 1.5
// times; beside the same bare work on the main thread alone, reported); a 50 MB file, which opens as a card, beside a bare stat
// plus an 8,000-byte read handed to a worker and answered on the main thread, the hop an open
// needs since the main thread never touches the disk (goal 2 times); typing into the long file, wrapped, shown in two
// windows, from the key to both windows painted (goal: 99th percentile under 16 ms); and the
// colouring of a 262,144-unit Markdown text after an edit (goal 16 ms a page); a check that
// reloads the long file after an outside change to one line, shown in a page; a check that finds
// it unchanged; a save of it after a key, and the first key after the save; and the closing of
// the long file's tab until its page and document are gone; a 5,000,000-byte file with 50,000
// matches: the find bar counting them, Replace All and its Undo until the page holds the text and
// the matches are found again, each beside the same work on a bare QString (the least it can
// cost) and with its longest stall. Throughout, the
// longest time the main thread stayed away from its event loop is reported (goal 16 ms; the
// opening of the long file is reported as it is).
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/EditorFindBar.h"
#include "KestrowUI/Editor/EditorPage.h"
#include "KestrowUI/Editor/EditorPages.h"
#include "KestrowUI/Editor/EditorTextView.h"

#include "bench/MainThread.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUndoStack>
#include <QPointer>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QThread>
#include <QTextBlock>
#include <QTextDocument>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <fstream>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

constexpr int rounds = 5;

// 100,000 lines of 80 bytes: prose, numbers and punctuation, as a long log or data file.
std::filesystem::path writeLongFile(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "long.txt";
    std::ofstream out(file, std::ios::binary);
    for (int line = 0; line < 100'000; ++line) {
        std::string text = "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog, again";
        text.resize(79, '.');
        out << text << '\n';
    }
    return file;
}

std::filesystem::path writeMarkdown(const std::filesystem::path& folder, std::size_t units) {
    const std::filesystem::path file = folder / "notes.md";
    std::string text;
    for (int section = 0; text.size() < units; ++section) {
        text += "## Section " + std::to_string(section) + "\n\nSome *emphasis*, some `code`, a [link](https://example.com/" +
                std::to_string(section) + ") and **strong** words.\n\n- one\n- two\n  - three\n\n```\nfenced\n```\n\n";
    }
    text.resize(units);
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

double bareOpen(const std::filesystem::path& file) {
    QElapsedTimer timer;
    timer.start();
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setPlainText(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
    return timer.nsecsElapsed() / 1e6;
}

// The same, read and built on a worker and shown on the main thread in a bare plain-text view of
// the page's size until it has painted: the open's own threads and hop, and the view's first
// pass over the text, with nothing of the editor's.
double bareOpenShown(const std::filesystem::path& file) {
    QElapsedTimer timer;
    timer.start();
    auto building = [file, window = QThread::currentThread()] {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto document = std::make_shared<QTextDocument>();
        document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
        document->setPlainText(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
        document->moveToThread(window);
        return document;
    };
    std::shared_ptr<QTextDocument> document;
    runToEnd([&]() -> QCoro::Task<> { document = co_await inBackground(building); });
    double milliseconds = 0;
    {
        QPlainTextEdit view;
        view.setGeometry(0, 0, 900, 700);
        view.show();
        PaintCount painted(view.viewport());
        const int before = painted.paints;
        view.setDocument(document.get());
        if (!waitUntil([&] { return painted.paints > before; })) throw std::runtime_error("the bare view never painted");
        milliseconds = timer.nsecsElapsed() / 1e6;
    }
    return milliseconds;
}

struct BareShown {
    // QPlainTextEdit::setDocument alone, and the longest stall until the view painted.
    double setDocument = 0;
    double stall = 0;
};

// The least a QPlainTextEdit takes a long text in with: a document built on a worker as a page's
// is (the view's font and options set first, every block's layout made), taken by a bare view of
// the page's size on the main thread until it paints. What is left is Qt's own pass over every
// block in QPlainTextEdit::setDocument, which no caller can cut into turns.
BareShown bareTakeIn(const std::filesystem::path& file) {
    QPlainTextEdit view;
    view.setGeometry(0, 0, 900, 700);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.show();
    auto building = [file, font = view.font(), option = view.document()->defaultTextOption(),
                     window = QThread::currentThread()] {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto document = std::make_shared<QTextDocument>();
        document->setUndoRedoEnabled(false);
        document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
        document->setDefaultFont(font);
        document->setDefaultTextOption(option);
        document->setPlainText(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) (void)block.layout();
        document->moveToThread(window);
        return document;
    };
    std::shared_ptr<QTextDocument> document;
    runToEnd([&]() -> QCoro::Task<> { document = co_await inBackground(building); });
    BareShown shown;
    PaintCount painted(view.viewport());
    const int before = painted.paints;
    EventLoopStall stall;
    stall.start();
    QElapsedTimer taking;
    taking.start();
    view.setDocument(document.get());
    shown.setDocument = taking.nsecsElapsed() / 1e6;
    if (!waitUntil([&] { return painted.paints > before; })) throw std::runtime_error("the bare view never painted");
    shown.stall = stall.stop();
    view.setDocument(nullptr);
    return shown;
}

double bareCard(const std::filesystem::path& file) {
    QElapsedTimer timer;
    timer.start();
    struct stat status {};
    ::stat(file.c_str(), &status);
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    char head[8000];
    if (descriptor >= 0) {
        [[maybe_unused]] const auto got = ::read(descriptor, head, sizeof head);
        ::close(descriptor);
    }
    return timer.nsecsElapsed() / 1e6;
}

// The same, handed to a worker and answered on the main thread, as an open must: the least a
// card can cost without the main thread touching the disk.
double bareCardOnWorker(const std::filesystem::path& file) {
    QElapsedTimer timer;
    timer.start();
    auto reading = [file] { return bareCard(file); };
    runToEnd([&]() -> QCoro::Task<> { co_await inBackground(reading); });
    return timer.nsecsElapsed() / 1e6;
}

struct Opened {
    BufferStore::OpenedFile file;
    double milliseconds = 0;
};

Opened openFile(BufferStore& store, const std::filesystem::path& file, const Uuid& holder) {
    Opened opened;
    QElapsedTimer timer;
    timer.start();
    runToEnd([&]() -> QCoro::Task<> { opened.file = co_await store.open(file, holder, file.parent_path()); });
    opened.milliseconds = timer.nsecsElapsed() / 1e6;
    return opened;
}

// One window's editor area.
struct Window {
    EditorPages pages;
    explicit Window(int x) {
        pages.area()->setGeometry(x, 0, 900, 700);
        pages.area()->show();
    }
    ~Window() {
        pages.dropAll();
        delete pages.area();
    }
};

struct OpenRound {
    double bare = 0;
    double bareShown = 0;
    BareShown bareTakeIn;
    double shown = 0;
    // The longest stalls while the store reads the file, and while the page takes it in.
    double readStall = 0;
    double pageStall = 0;
};

OpenRound openLongFile(BufferStore& store, const std::filesystem::path& file) {
    OpenRound round;
    round.bare = bareOpen(file);
    round.bareShown = bareOpenShown(file);
    const Uuid holder = Uuid::random();
    EventLoopStall stall;
    stall.start();
    QElapsedTimer timer;
    timer.start();
    const Opened opened = openFile(store, file, holder);
    if (!opened.file.buffer) throw std::runtime_error("the long file did not open as text");
    round.readStall = stall.stop();
    stall.start();
    {
        Window window(0);
        const auto page = window.pages.show(holder, opened.file.buffer, std::nullopt);
        PaintCount painted(page->textView()->viewport());
        if (!waitUntil([&] { return !page->isFilling(); })) throw std::runtime_error("the page was never filled");
        const int before = painted.paints;
        if (!waitUntil([&] { return painted.paints > before; })) throw std::runtime_error("the page never painted");
        round.shown = timer.nsecsElapsed() / 1e6;
        round.pageStall = stall.stop();
    }
    store.release(opened.file.buffer, holder);
    // Last, so that the page's own take-in is measured as before it.
    round.bareTakeIn = bareTakeIn(file);
    return round;
}

// Prints a case's longest main-thread stall per round (median and largest against its goal of
// one frame) and says whether the median meets it.
bool reportStall(const char* what, const char* goal, const std::vector<double>& stalls) {
    const double stall = median(stalls);
    std::printf("%s: longest main-thread stall median %.1f ms, largest %.1f ms (goal %s): %s\n", what, stall,
                largest(stalls), goal, verdict(stall <= frameMilliseconds));
    return stall <= frameMilliseconds;
}

bool reportOpening(BufferStore& store, const std::filesystem::path& file) {
    std::vector<double> ratios, overBare, bare, bareShown, bareTaking, bareStalls, shown, readStalls, stalls;
    for (int round = 0; round < rounds; ++round) {
        const OpenRound measured = openLongFile(store, file);
        bare.push_back(measured.bare);
        bareShown.push_back(measured.bareShown);
        bareTaking.push_back(measured.bareTakeIn.setDocument);
        bareStalls.push_back(measured.bareTakeIn.stall);
        shown.push_back(measured.shown);
        readStalls.push_back(measured.readStall);
        stalls.push_back(measured.pageStall);
        ratios.push_back(measured.shown / measured.bareShown);
        overBare.push_back(measured.shown / measured.bare);
    }
    const double ratio = median(ratios);
    std::printf("open 8,000,000 bytes (100,000 lines) to the first paint, median of %d: %.1f ms; bare read plus "
                "setPlainText on a worker, shown in a bare view until it paints %.1f ms; ratio %.2f (goal 1.5): %s\n",
                rounds, median(shown), median(bareShown), ratio, verdict(ratio <= 1.5));
    std::printf("  the same bare read plus setPlainText on the main thread alone (reported only: no open may do it "
                "there): %.1f ms, ratio %.2f\n",
                median(bare), median(overBare));
    std::printf("  longest main-thread stall while the store reads it: median %.1f ms, largest %.1f ms (goal 16 ms: %s)\n",
                median(readStalls), largest(readStalls), verdict(median(readStalls) <= frameMilliseconds));
    std::printf("  longest main-thread stall while the page takes it in and paints: median %.1f ms, largest %.1f ms (goal "
                "16 ms: %s)\n",
                median(stalls), largest(stalls), verdict(median(stalls) <= frameMilliseconds));
    std::printf("  beside it, a bare view taking a document made on a worker as the page's is, until it paints: "
                "longest stall median %.1f ms, largest %.1f ms; QPlainTextEdit::setDocument's own pass over the "
                "100,000 blocks in it median %.1f ms, largest %.1f ms (reported: the least this view takes the text "
                "in with)\n",
                median(bareStalls), largest(bareStalls), median(bareTaking), largest(bareTaking));
    return ratio <= 1.5;
}

bool reportCard(BufferStore& store, const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "big.log";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string line(99, 'x');
        for (int n = 0; n < 500'000; ++n) out << line << '\n';
    }
    std::vector<double> ratios, subject, bare, hopped, overBare;
    for (int round = 0; round < rounds * 2; ++round) {
        const double baseline = bareCard(file);
        const double hop = bareCardOnWorker(file);
        const Uuid holder = Uuid::random();
        const Opened opened = openFile(store, file, holder);
        if (opened.file.kind != BufferStore::OpenedFile::Kind::card) throw std::runtime_error("50 MB did not open as a card");
        bare.push_back(baseline);
        hopped.push_back(hop);
        subject.push_back(opened.milliseconds);
        ratios.push_back(opened.milliseconds / hop);
        overBare.push_back(opened.milliseconds / baseline);
    }
    std::filesystem::remove(file);
    const double ratio = median(ratios);
    std::printf("open a 50,000,000-byte file as its card, median of %d: %.3f ms; bare stat plus 8,000-byte read on a worker, "
                "answered on the main thread, %.3f ms; ratio %.2f (goal 2): %s\n",
                rounds * 2, median(subject), median(hopped), ratio, verdict(ratio <= 2));
    std::printf("  the open is timed from the call to the card on the main thread; the same bare work on the main thread "
                "itself (reported only: no open may do it there): median %.3f ms, ratio %.1f\n",
                median(bare), median(overBare));
    return ratio <= 2;
}

bool reportTyping(BufferStore& store, const std::filesystem::path& file) {
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    const Opened opened = openFile(store, file, first);
    const auto buffer = opened.file.buffer;
    std::vector<double> keys;
    {
        Window left(0);
        Window right(920);
        const auto typing = left.pages.show(first, buffer, std::nullopt);
        const auto watching = right.pages.show(second, buffer, std::nullopt);
        if (!waitUntil([&] { return !typing->isFilling() && !watching->isFilling(); })) throw std::runtime_error("not filled");
        EditorTextView* text = typing->textView();
        EditorTextView* other = watching->textView();
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        other->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        text->setFocus();
        text->moveCursor(QTextCursor::Start);
        other->moveCursor(QTextCursor::Start);
        QApplication::processEvents();
        for (int key = 0; key < 320; ++key) {
            const QString letter(QChar(u'a' + key % 26));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + key % 26, Qt::NoModifier, letter);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + key % 26, Qt::NoModifier, letter);
            QElapsedTimer timer;
            timer.start();
            QApplication::sendEvent(text, &press);
            QApplication::sendEvent(text, &release);
            QApplication::processEvents();
            text->viewport()->repaint();
            other->viewport()->repaint();
            if (key >= 20) keys.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    store.release(buffer, first);
    const double p99 = percentile(keys, 0.99);
    std::printf("typing into the long file, wrapped, in two windows, %zu keys: key to both painted p50 %.2f ms, p99 %.2f "
                "ms (goal under 16 ms): %s\n",
                keys.size(), percentile(keys, 0.5), p99, verdict(p99 < frameMilliseconds));
    return p99 < frameMilliseconds;
}

bool reportColouring(BufferStore& store, const std::filesystem::path& folder) {
    const std::filesystem::path file = writeMarkdown(folder, 262'144);
    const Uuid holder = Uuid::random();
    const Opened opened = openFile(store, file, holder);
    const auto buffer = opened.file.buffer;
    std::vector<double> stalls;
    {
        Window window(0);
        const auto page = window.pages.show(holder, buffer, std::nullopt);
        window.pages.paint(EditorPalette(TerminalTheme::kestrowLight()));
        const auto coloured = [&] {
            return !page->isFilling() && page->colouredRevision() == buffer->textRevision.get() &&
                   buffer->spansRevision.get() == buffer->textRevision.get();
        };
        if (!waitUntil(coloured)) throw std::runtime_error("the Markdown page was never coloured");
        for (int round = 0; round < rounds * 2; ++round) {
            EventLoopStall stall;
            stall.start();
            buffer->edit(0, 0, QStringLiteral("x"));
            if (!waitUntil(coloured)) throw std::runtime_error("the edit was never coloured");
            stalls.push_back(stall.stop());
        }
    }
    store.release(buffer, holder);
    return reportStall("an edit in 262,144 units of Markdown until its page is coloured again",
                       "16 ms a page", stalls);
}

// The long file with one line changed on disk by someone else: the check reads it, converts it
// and applies the one changed line to the buffer and its page.
bool reportReload(BufferStore& store, const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "reloaded.txt";
    std::string bytes;
    {
        std::ifstream in(folder / "long.txt", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(file, std::ios::binary) << bytes;
    const Uuid holder = Uuid::random();
    const Opened opened = openFile(store, file, holder);
    const auto buffer = opened.file.buffer;
    if (!buffer) throw std::runtime_error("the long file did not open as text");
    std::vector<double> stalls;
    {
        Window window(0);
        const auto page = window.pages.show(holder, buffer, std::nullopt);
        if (!waitUntil([&] { return !page->isFilling(); })) throw std::runtime_error("the page was never filled");
        // Every line of the long file is 80 bytes.
        const std::size_t line = 50'000;
        const std::size_t at = line * 80;
        for (int round = 0; round < rounds * 2; ++round) {
            const std::string changed = "changed in round " + std::to_string(round);
            std::string edited = bytes;
            edited.replace(at, 20, changed + std::string(20 - changed.size(), ' '));
            std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;
            const QString wanted = QString::fromStdString(edited.substr(at, 79));
            EventLoopStall stall;
            stall.start();
            runToEnd([&]() -> QCoro::Task<> { co_await buffer->checkDisk(); });
            const auto shown = [&] {
                return page->textView()->document()->findBlockByNumber(int(line)).text() == wanted;
            };
            if (!waitUntil(shown)) throw std::runtime_error("the outside change never reached the page");
            stalls.push_back(stall.stop());
        }
    }
    store.release(buffer, holder);
    return reportStall("a one-line outside change to the long file, checked and reloaded into its page",
                       "16 ms", stalls);
}

// A copy of the long file, shown in a page, for the cases that change it.
std::filesystem::path copyOfLongFile(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path file = folder / name;
    std::filesystem::copy_file(folder / "long.txt", file, std::filesystem::copy_options::overwrite_existing);
    return file;
}

// The long file checked while nothing changed it: the check reads it and finds the bytes it knows.
bool reportUnchangedCheck(BufferStore& store, const std::filesystem::path& folder) {
    const std::filesystem::path file = copyOfLongFile(folder, "checked.txt");
    const Uuid holder = Uuid::random();
    const Opened opened = openFile(store, file, holder);
    const auto buffer = opened.file.buffer;
    if (!buffer) throw std::runtime_error("the long file did not open as text");
    std::vector<double> stalls;
    {
        Window window(0);
        const auto page = window.pages.show(holder, buffer, std::nullopt);
        if (!waitUntil([&] { return !page->isFilling(); })) throw std::runtime_error("the page was never filled");
        for (int round = 0; round < rounds * 2; ++round) {
            EventLoopStall stall;
            stall.start();
            runToEnd([&]() -> QCoro::Task<> { co_await buffer->checkDisk(); });
            stalls.push_back(stall.stop());
        }
        if (buffer->isDirty.get() || buffer->conflict.get()) throw std::runtime_error("an unchanged check changed the buffer");
    }
    store.release(buffer, holder);
    return reportStall("a check of the long file that finds it unchanged",
                       "16 ms", stalls);
}

// The long file, edited in its page, saved; then the first key typed after the save.
bool reportSaving(BufferStore& store, const std::filesystem::path& folder) {
    const std::filesystem::path file = copyOfLongFile(folder, "saved.txt");
    const Uuid holder = Uuid::random();
    const Opened opened = openFile(store, file, holder);
    const auto buffer = opened.file.buffer;
    if (!buffer) throw std::runtime_error("the long file did not open as text");
    std::vector<double> stalls, keysAfter, keysDuring;
    {
        Window window(0);
        const auto page = window.pages.show(holder, buffer, std::nullopt);
        if (!waitUntil([&] { return !page->isFilling(); })) throw std::runtime_error("the page was never filled");
        EditorTextView* text = page->textView();
        text->setFocus();
        text->moveCursor(QTextCursor::Start);
        QApplication::processEvents();
        // A key into the page, timed until the page and the buffer have it.
        const auto type = [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
            QElapsedTimer timer;
            timer.start();
            QApplication::sendEvent(text, &press);
            return timer.nsecsElapsed() / 1e6;
        };
        const auto save = [&] {
            EditorBuffer::SaveResult result;
            runToEnd([&]() -> QCoro::Task<> { result = co_await buffer->save(false, false, false); });
            if (result.kind != EditorBuffer::SaveResult::Kind::saved) throw std::runtime_error("the long file was not saved");
        };
        for (int round = 0; round < rounds * 2; ++round) {
            // The key that makes it dirty, the save, then the first key after it.
            type();
            EventLoopStall stall;
            stall.start();
            save();
            stalls.push_back(stall.stop());
            if (buffer->isDirty.get()) throw std::runtime_error("the saved file is still dirty");
            keysAfter.push_back(type());
        }
        for (int round = 0; round < rounds; ++round) {
            // Keys while the save runs, one every 20 ms as a person types, from its start to its
            // end: while the text is copied for the worker and while the worker writes it out.
            // None may copy the buffer's text. The key before makes it dirty: a key typed while
            // the copy is made is saved with it.
            type();
            UITask saving([&](std::stop_token) -> QCoro::Task<> { co_await buffer->save(false, false, false); }, "save");
            while (buffer->isSaving.get()) {
                keysDuring.push_back(type());
                QElapsedTimer pause;
                pause.start();
                waitUntil([&] { return pause.elapsed() >= 20 || !buffer->isSaving.get(); });
            }
            if (!waitUntil([&] { return saving.isFinished(); })) throw std::runtime_error("the save never ended");
        }
    }
    store.release(buffer, holder);
    const bool stallMet = reportStall("saving the long file after a key typed into it",
                                      "16 ms", stalls);
    std::printf("  the first key typed after the save: median %.2f ms, largest %.2f ms (goal 16 ms): %s\n",
                median(keysAfter), largest(keysAfter), verdict(largest(keysAfter) <= frameMilliseconds));
    std::printf("  keys typed while the save runs (%zu in %d saves): median %.2f ms, largest %.2f ms (goal 16 ms): %s\n",
                keysDuring.size(), rounds, median(keysDuring), largest(keysDuring),
                verdict(largest(keysDuring) <= frameMilliseconds));
    return stallMet && largest(keysAfter) <= frameMilliseconds &&
           largest(keysDuring) <= frameMilliseconds;
}

// As waitUntil, inside an event loop of its own, as the application turns: a widget let go with
// deleteLater goes only there.
bool waitInEventLoop(const std::function<bool()>& condition, int limitMilliseconds = 60'000) {
    if (condition()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (condition()) loop.quit();
    });
    QTimer::singleShot(limitMilliseconds, &loop, &QEventLoop::quit);
    check.start(1);
    loop.exec();
    return condition();
}

// The long file's tab closed once its page has painted: its text view and its laid-out document
// go, the view at once, the document wherever the pages let it go.
bool reportClosing(BufferStore& store, const std::filesystem::path& file) {
    const Uuid holder = Uuid::random();
    const Opened opened = openFile(store, file, holder);
    const auto buffer = opened.file.buffer;
    if (!buffer) throw std::runtime_error("the long file did not open as text");
    std::vector<double> stalls;
    {
        Window window(0);
        for (int round = 0; round < rounds * 2; ++round) {
            std::shared_ptr<EditorPage> page = window.pages.show(holder, buffer, std::nullopt);
            PaintCount painted(page->textView()->viewport());
            if (!waitUntil([&] { return !page->isFilling() && painted.paints > 0; })) {
                throw std::runtime_error("the page was never filled and painted");
            }
            const QPointer<EditorTextView> view = page->textView();
            const QPointer<QTextDocument> document = view->document();
            page.reset();  // the pages hold it alone, as they do a tab's
            EventLoopStall stall;
            stall.start();
            window.pages.drop(holder);
            if (!waitInEventLoop([&] { return view.isNull() && document.isNull(); })) {
                throw std::runtime_error("the closed page or its document never went");
            }
            stalls.push_back(stall.stop());
        }
    }
    store.release(buffer, holder);
    return reportStall("closing the long file's tab until its page and document are gone",
                       "16 ms", stalls);
}

// 50,000 lines of 100 bytes, each with "needle" once.
std::filesystem::path writeHaystack(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "haystack.txt";
    std::ofstream out(file, std::ios::binary);
    for (int line = 0; line < 50'000; ++line) {
        std::string text = "row " + std::to_string(line) + ": a needle in the hay, then the quick brown fox and the lazy dog";
        text.resize(99, '.');
        out << text << '\n';
    }
    return file;
}

bool reportReplaceAll(BufferStore& store, const std::filesystem::path& folder) {
    const std::filesystem::path file = writeHaystack(folder);
    std::vector<double> finding, replacing, undoing, bareFinding, bareReplacing, findStalls, replaceStalls, undoStalls;
    // The main thread's own processor time in its longest turn: a stall longer than that waited
    // for a processor, not for the work.
    std::vector<double> replaceBusy;
    for (int round = 0; round < rounds; ++round) {
        const Uuid holder = Uuid::random();
        const Opened opened = openFile(store, file, holder);
        const auto buffer = opened.file.buffer;
        if (!buffer) throw std::runtime_error("the haystack did not open as text");
        {
            // The bare work: the same text searched with one matcher, and replaced, in memory.
            const QString text = buffer->text();
            QElapsedTimer timer;
            timer.start();
            const auto bare = EditorFindBar::matchesIn(text, QStringLiteral("needle"));
            bareFinding.push_back(timer.nsecsElapsed() / 1e6);
            if (bare.size() != 50'000) throw std::runtime_error("the haystack does not hold 50,000 matches");
            timer.restart();
            QString replaced = text;
            replaced.replace(QStringLiteral("needle"), QStringLiteral("pin"), Qt::CaseInsensitive);
            bareReplacing.push_back(timer.nsecsElapsed() / 1e6);
        }
        {
            Window window(0);
            const auto page = window.pages.show(holder, buffer, std::nullopt);
            if (!waitUntil([&] { return !page->isFilling(); })) throw std::runtime_error("the page was never filled");
            EditorFindBar* bar = EditorFindBar::of(page->textView());
            bar->openReplacing();
            const auto settled = [&](std::size_t count) {
                return [bar, count] { return !bar->isSearching() && bar->matches().size() == count; };
            };
            EventLoopStall stall;
            stall.start();
            QElapsedTimer timer;
            timer.start();
            bar->field()->setText(QStringLiteral("needle"));
            if (!waitUntil(settled(50'000))) throw std::runtime_error("the matches were never counted");
            finding.push_back(timer.nsecsElapsed() / 1e6);
            findStalls.push_back(stall.stop());
            bar->replaceField()->setText(QStringLiteral("pin"));
            stall.start();
            timer.restart();
            const std::optional<int> replacedAtOnce = bar->replaceAll();
            if (replacedAtOnce && *replacedAtOnce != 50'000) throw std::runtime_error("Replace All did not replace every match");
            if (!waitUntil(settled(0))) throw std::runtime_error("the matches were never found again");
            if (buffer->text().count(QStringLiteral("pin")) != 50'000) throw std::runtime_error("Replace All did not replace every match");
            QApplication::processEvents();
            page->textView()->viewport()->repaint();
            replacing.push_back(timer.nsecsElapsed() / 1e6);
            replaceStalls.push_back(stall.stop());
            replaceBusy.push_back(stall.longestBusy());
            stall.start();
            timer.restart();
            buffer->undoStack().undo();
            if (!waitUntil(settled(50'000))) throw std::runtime_error("the matches were never found after Undo");
            QApplication::processEvents();
            page->textView()->viewport()->repaint();
            undoing.push_back(timer.nsecsElapsed() / 1e6);
            undoStalls.push_back(stall.stop());
            if (page->textView()->document()->characterCount() - 1 != buffer->text().size()) {
                throw std::runtime_error("the page does not hold the buffer's text");
            }
            bar->close();
        }
        store.release(buffer, holder);
    }
    std::filesystem::remove(file);
    std::printf("find 'needle' in 5,000,000 bytes (50,000 matches), median of %d: %.1f ms until counted; bare matcher "
                "%.1f ms; longest main-thread stall median %.1f ms, largest %.1f ms (goal 16 ms): %s\n",
                rounds, median(finding), median(bareFinding), median(findStalls), largest(findStalls),
                verdict(median(findStalls) <= frameMilliseconds));
    std::printf("  Replace All of the 50,000 until the page shows it and the matches are found again: %.1f ms; bare "
                "QString::replace %.1f ms; longest stall median %.1f ms, largest %.1f ms (goal 16 ms): %s; the main "
                "thread's processor time in its busiest turn median %.1f ms, largest %.1f ms\n",
                median(replacing), median(bareReplacing), median(replaceStalls), largest(replaceStalls),
                verdict(median(replaceStalls) <= frameMilliseconds), median(replaceBusy), largest(replaceBusy));
    std::printf("  its Undo, the same way: %.1f ms; longest stall median %.1f ms, largest %.1f ms (goal 16 ms): %s\n",
                median(undoing), median(undoStalls), largest(undoStalls), verdict(median(undoStalls) <= frameMilliseconds));
    return median(findStalls) <= frameMilliseconds;
}

// The reports, with a store of their own.
bool report(BufferStore& store, const std::filesystem::path& folder, const std::filesystem::path& file) {
    bool met = reportOpening(store, file);
    met = reportCard(store, folder) && met;
    // "--open": only the openings of the long file and of the file shown as its card.
    if (QCoreApplication::arguments().contains("--open")) return met;
    met = reportTyping(store, file) && met;
    met = reportColouring(store, folder) && met;
    met = reportReload(store, folder) && met;
    met = reportUnchangedCheck(store, folder) && met;
    met = reportSaving(store, folder) && met;
    met = reportClosing(store, file) && met;
    met = reportReplaceAll(store, folder) && met;
    return met;
}

int run() {
    BenchFolder folder("kestrow-editor-bench");
    const std::filesystem::path file = writeLongFile(folder.path());
    bareOpen(file);  // the file is in the page cache for every round
    std::weak_ptr<const ProjectFileSystem> files;
    std::weak_ptr<AwaitableClock> clock;
    bool met = false;
    {
        FileSystems fileSystems;
        fileSystems.local = std::make_shared<LocalProjectFileSystem>(
            LocalProjectFileSystem::Lister{}, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50)),
            std::vector<std::filesystem::path>{}, "/nonexistent-home");
        files = fileSystems.local;
        const auto timers = std::make_shared<TimerAwaitableClock>();
        clock = timers;
        const auto store = std::make_shared<BufferStore>(fileSystems, timers, 13);
        met = report(*store, folder.path(), file);
    }
    // The store's folder watches and the buffers' cue timers end on the event loop, once they
    // hear they were cancelled: turned until they have, they leave nothing behind at exit.
    if (!waitUntil([&] { return files.expired() && clock.expired(); }, 10'000)) {
        throw std::runtime_error("the editor's watches and timers never ended");
    }
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrow::bench::offscreenBenchMain(argc, argv, "editor bench", run);
}
