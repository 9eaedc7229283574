// The session preview of a long conversation (see the sessions section below; "--sessions" runs
// it alone). Markdown with cmark-gfm (table, strikethrough and tasklist): the preview of a 1,048,576-unit
// document beside cmark-gfm's own parse plus HTML render of the same text, in the same round:
// the preview's parse (goal 1.5 times) and the whole way from the render to the painted top of
// the preview without the typing pause (goal 4 times), and on to the whole document painted; the editor's highlight spans of a 262,144-unit text
// beside cmark-gfm's parse of it (goal 1.3 times), and the deeply nested fixture; and the
// longest time the main thread stayed away from its event loop while a preview of 100 KB (goal
// 16 ms) and of 1 MB (reported) is shown.
#include "bench/ResidentMemory.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/DocumentDisposal.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Markdown/MarkdownPreviewCoordinator.h"
#include "KestrowUI/Markdown/MarkdownPreviewTextView.h"
#include "KestrowUI/Markdown/MarkdownPreviewView.h"
#include "KestrowUI/Window/SessionPreviewModel.h"
#include "KestrowUI/Window/SessionPreviewView.h"
#include "KestrowUI/Window/TurnView.h"

#include "bench/MainThread.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace kestrow;
using namespace kestrow::bench;

constexpr int rounds = 5;

// A README-like text of about `units` bytes (ASCII, so as many UTF-16 units): headings,
// paragraphs with inline markup, lists with task boxes, tables, fences and quotes.
std::string markdownOf(std::size_t units) {
    std::string text;
    for (int section = 0; text.size() < units; ++section) {
        const std::string n = std::to_string(section);
        text += "## Section " + n + "\n\nA paragraph with *emphasis*, **strong** words, `code`, ~~struck~~ text and a [link](#section-" +
                n + "). It runs on for a while so that lines wrap in the preview as prose does.\n\n"
                "- [x] done " + n + "\n- [ ] to do\n  - nested item\n\n"
                "| Name | Value |\n|:-----|------:|\n| a" + n + " | 1 |\n| b | 2 |\n\n"
                "```cpp\nint main() { return " + n + "; }\n```\n\n> quoted line " + n + "\n\n";
    }
    text.resize(units);
    return text;
}

cmark_node* cmarkParse(const std::string& text) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_SOURCEPOS);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser, extension);
        }
    }
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* document = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return document;
}

double cmarkParseMilliseconds(const std::string& text) {
    QElapsedTimer timer;
    timer.start();
    cmark_node_free(cmarkParse(text));
    return timer.nsecsElapsed() / 1e6;
}

double cmarkParseAndRender(const std::string& text) {
    QElapsedTimer timer;
    timer.start();
    cmark_node* document = cmarkParse(text);
    char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, nullptr);
    std::free(html);
    cmark_node_free(document);
    return timer.nsecsElapsed() / 1e6;
}

template <class Work>
double millisecondsOf(Work work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

struct Shown {
    // Until the top of the preview has painted (the opening of a long document may show first).
    double milliseconds = 0;
    // Until the whole document has painted.
    double whole = 0;
    double stall = 0;
    // From then until Qt has laid the document out to its end.
    double layoutStall = 0;
};

// Notes when the viewport has first painted while a condition holds: the turn of the event loop
// after that paint, so the paint itself counts. Counting the paints after the condition is seen
// missed a paint that came in the same turn of the event loop.
class RenderedPaint final : public QObject {
public:
    RenderedPaint(QWidget* viewport, std::function<bool()> rendered, const QElapsedTimer& timer)
        : rendered_(std::move(rendered)), timer_(timer) {
        viewport->installEventFilter(this);
    }
    std::optional<double> milliseconds;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painting_ && rendered_()) {
            painting_ = true;
            QTimer::singleShot(0, this, [this] { milliseconds = timer_.nsecsElapsed() / 1e6; });
        }
        return false;
    }

private:
    std::function<bool()> rendered_;
    const QElapsedTimer& timer_;
    bool painting_ = false;
};

// From the view's first render (no pause) until the preview's top has painted, and until the
// whole document has.
Shown showPreview(const std::shared_ptr<EditorBuffer>& buffer, std::optional<std::int64_t> startLine = std::nullopt) {
    Shown shown;
    EventLoopStall stall;
    stall.start();
    QElapsedTimer timer;
    timer.start();
    MarkdownPreviewView view(buffer, FileSystems(), TerminalTheme::kestrowLight(), startLine, {},
                             std::make_shared<TimerAwaitableClock>());
    view.resize(1000, 800);
    view.show();
    const auto top = [&] { return view.coordinator().shownRevision() == buffer->textRevision.get(); };
    const auto rendered = [&] { return view.coordinator().renderedRevision() == buffer->textRevision.get(); };
    // The preview has two texts, which change places when a document far down has been laid
    // out under the one shown: the paints of the one shown count.
    std::vector<std::unique_ptr<RenderedPaint>> paints;
    for (MarkdownPreviewTextView* text : view.findChildren<MarkdownPreviewTextView*>()) {
        const auto shownHere = [&view, text] { return &view.textView() == text; };
        paints.push_back(std::make_unique<RenderedPaint>(text->viewport(), [=] { return shownHere() && top(); }, timer));
        paints.push_back(std::make_unique<RenderedPaint>(text->viewport(), [=] { return shownHere() && rendered(); }, timer));
    }
    const auto first = [&](std::size_t kind) {
        std::optional<double> earliest;
        for (std::size_t i = kind; i < paints.size(); i += 2) {
            if (paints[i]->milliseconds && (!earliest || *paints[i]->milliseconds < *earliest)) earliest = paints[i]->milliseconds;
        }
        return earliest;
    };
    if (!waitUntil(rendered)) throw std::runtime_error("the preview never rendered");
    if (!waitUntil([&] { return first(0).has_value() && first(1).has_value(); })) {
        throw std::runtime_error("the preview never painted");
    }
    shown.milliseconds = *first(0);
    shown.whole = *first(1);
    shown.stall = stall.stop();
    // Qt lays the rest of a long document out as the event loop turns, in steps of its own.
    stall.start();
    const auto laidOut = [&] {
        const QTextBlock last = view.textView().document()->lastBlock();
        return last.layout() && last.layout()->lineCount() > 0;
    };
    if (!waitUntil(laidOut)) throw std::runtime_error("the preview was never laid out to its end");
    shown.layoutStall = stall.stop();
    return shown;
}

std::shared_ptr<EditorBuffer> openBuffer(BufferStore& store, const std::filesystem::path& file, const Uuid& holder) {
    std::shared_ptr<EditorBuffer> buffer;
    runToEnd([&]() -> QCoro::Task<> { buffer = (co_await store.open(file, holder, file.parent_path())).buffer; });
    if (!buffer) throw std::runtime_error("the Markdown file did not open");
    return buffer;
}

bool reportPreview(BufferStore& store, const std::filesystem::path& folder) {
    const std::string text = markdownOf(std::size_t(MarkdownPreview::sizeLimit));
    const std::filesystem::path file = folder / "long.md";
    std::ofstream(file, std::ios::binary) << text;
    const Uuid holder = Uuid::random();
    const auto buffer = openBuffer(store, file, holder);
    std::vector<double> baseline, parsing, painting, wholes, stalls, layoutStalls, parseRatios, paintRatios, middlePainting,
        middleWholes, middleStalls;
    // A preview opened from the editor at the middle of the text.
    const auto middle = std::int64_t(std::count(text.begin(), text.end(), '\n') / 2);
    for (int round = 0; round < rounds; ++round) {
        const double reference = cmarkParseAndRender(text);
        const double parsed = millisecondsOf([&] { (void)MarkdownPreview::parsing(text); });
        const Shown shown = showPreview(buffer);
        baseline.push_back(reference);
        parsing.push_back(parsed);
        painting.push_back(shown.milliseconds);
        wholes.push_back(shown.whole);
        stalls.push_back(shown.stall);
        layoutStalls.push_back(shown.layoutStall);
        parseRatios.push_back(parsed / reference);
        paintRatios.push_back(shown.milliseconds / reference);
        const Shown atMiddle = showPreview(buffer, middle);
        middlePainting.push_back(atMiddle.milliseconds);
        middleWholes.push_back(atMiddle.whole);
        middleStalls.push_back(atMiddle.stall);
    }
    store.release(buffer, holder);
    const double parseRatio = median(parseRatios);
    const double paintRatio = median(paintRatios);
    std::printf("preview of 1,048,576 units, median of %d: cmark-gfm parse plus HTML render %.1f ms\n", rounds, median(baseline));
    std::printf("  MarkdownPreview parsing %.1f ms, ratio %.2f (goal 1.5): %s\n", median(parsing), parseRatio,
                verdict(parseRatio <= 1.5));
    std::printf("  render to painted preview %.1f ms, ratio %.2f (goal 4): %s\n", median(painting), paintRatio,
                verdict(paintRatio <= 4));
    std::printf("  render to the whole document painted %.1f ms, ratio %.2f (reported)\n", median(wholes),
                median(wholes) / median(baseline));
    std::printf("  longest main-thread stall while it is shown: median %.1f ms, largest %.1f ms (reported; 16 ms is the "
                "goal up to 100 KB)\n",
                median(stalls), largest(stalls));
    std::printf("  then until Qt has laid it out to its end: longest main-thread stall median %.1f ms, largest %.1f ms "
                "(reported)\n",
                median(layoutStalls), largest(layoutStalls));
    std::printf("  opened at the middle line: painted %.1f ms, whole painted %.1f ms, longest main-thread stall median %.1f ms, "
                "largest %.1f ms (reported)\n",
                median(middlePainting), median(middleWholes), median(middleStalls), largest(middleStalls));
    return parseRatio <= 1.5 && paintRatio <= 4;
}

// A re-render of a long text once its preview is laid out whole: the main thread's longest stall
// from the edit until the new document is shown and the old one gone; beside it, what deleting
// such a document on the main thread takes (what each re-render cost while it was done there).
bool reportRerender(BufferStore& store, const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "rerender.md";
    std::ofstream(file, std::ios::binary) << markdownOf(std::size_t(MarkdownPreview::sizeLimit) - 64);
    const Uuid holder = Uuid::random();
    const auto buffer = openBuffer(store, file, holder);
    std::vector<double> stalls, busiest, deletions, handovers;
    DocumentDisposal disposal;
    MarkdownPreviewView view(buffer, FileSystems(), TerminalTheme::kestrowLight(), std::nullopt, {},
                             std::make_shared<TimerAwaitableClock>());
    view.resize(1000, 800);
    view.show();
    const auto rendered = [&] { return view.coordinator().renderedRevision() == buffer->textRevision.get(); };
    if (!waitUntil(rendered)) throw std::runtime_error("the preview never rendered");
    for (int round = 0; round < rounds; ++round) {
        (void)view.textView().document()->size();
        EventLoopStall stall;
        stall.start();
        buffer->edit(0, 0, QStringLiteral("x"));
        if (!waitUntil(rendered)) throw std::runtime_error("the preview never rendered again");
        if (!waitUntil([&] { return !view.coordinator().lettingGo(); })) throw std::runtime_error("never let go");
        stalls.push_back(stall.stop());
        busiest.push_back(stall.longestBusy());
        MarkdownPreviewText::Output copy = MarkdownPreviewText(EditorPalette(TerminalTheme::kestrowLight()), 13, std::nullopt, {})
                                               .build(MarkdownPreview::parsing(buffer->utf8Text()));
        const auto laidOut = [&] {
            copy.document->setTextWidth(view.textView().viewport()->width());
            (void)copy.document->size();
        };
        laidOut();
        deletions.push_back(millisecondsOf([&] { copy.document.reset(); }));
        copy = MarkdownPreviewText(EditorPalette(TerminalTheme::kestrowLight()), 13, std::nullopt, {})
                   .build(MarkdownPreview::parsing(buffer->utf8Text()));
        laidOut();
        handovers.push_back(millisecondsOf([&] { disposal.letGo(std::move(copy.document)); }));
    }
    // Far down (the middle of the text): an edit, and a theme change, each until the new document
    // shows at the reader's place and the old one has gone.
    std::vector<double> farEdits, farEditWaits, farThemes, farThemeWaits, farEditBusiest, farThemeBusiest;
    // Gone to as a link there would go: the scroll bar reaches only as far as the text laid out
    // in slices so far.
    const std::vector<MarkdownPreviewText::Mark>& marks = view.coordinator().output()->marks;
    const std::int64_t middleLine = marks[marks.size() / 2].line;
    PaintCount jumped(view.textView().viewport());
    view.coordinator().scroll(marks[marks.size() / 2].location, false);
    if (view.coordinator().topLine() < middleLine - 100) throw std::runtime_error("the preview did not go far down");
    // The first paint there is the jump's, not the first edit's.
    if (!waitUntil([&] { return jumped.paints > 0; })) throw std::runtime_error("the preview far down never painted");
    const auto settled = [&] {
        return rendered() && !view.coordinator().redrawing() && !view.coordinator().laysOutOutOfSight() &&
               !view.coordinator().lettingGo();
    };
    for (int round = 0; round < rounds; ++round) {
        (void)view.textView().document()->size();
        const auto line = view.coordinator().topLine();
        for (const bool theme : {false, true}) {
            EventLoopStall stall;
            QElapsedTimer waited;
            stall.start();
            waited.start();
            if (theme) {
                view.setTheme(round % 2 == 0 ? TerminalTheme::kestrowDark() : TerminalTheme::kestrowLight());
            } else {
                buffer->edit(0, 0, QStringLiteral("x"));
            }
            if (!waitUntil(settled)) throw std::runtime_error("the preview far down never settled");
            (theme ? farThemeWaits : farEditWaits).push_back(waited.nsecsElapsed() / 1e6);
            (theme ? farThemes : farEdits).push_back(stall.stop());
            (theme ? farThemeBusiest : farEditBusiest).push_back(stall.longestBusy());
            if (view.coordinator().topLine() != line) throw std::runtime_error("the place far down was lost");
        }
    }
    disposal.finish();
    store.release(buffer, holder);
    // Beside each stall, the main thread's processor time in its busiest turn: on a loaded machine
    // a stall longer than that waited for a processor, not for the work.
    std::printf("re-render of a laid-out 1 MiB preview: longest main-thread stall median %.1f ms, largest %.1f ms, busiest "
                "turn's processor time median %.1f ms; deleting such a document on the main thread %.1f ms, handing it to be "
                "deleted off it %.2f ms (medians)\n",
                median(stalls), largest(stalls), median(busiest), median(deletions), median(handovers));
    std::printf("  far down, an edit: longest main-thread stall median %.1f ms, largest %.1f ms, busiest turn %.1f ms, shown "
                "there after %.0f ms; a theme change: stall median %.1f ms, largest %.1f ms, busiest turn %.1f ms, shown after "
                "%.0f ms (reported)\n",
                median(farEdits), largest(farEdits), median(farEditBusiest), median(farEditWaits), median(farThemes),
                largest(farThemes), median(farThemeBusiest), median(farThemeWaits));
    return true;
}

bool reportSmallPreview(BufferStore& store, const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "readme.md";
    std::ofstream(file, std::ios::binary) << markdownOf(100'000);
    const Uuid holder = Uuid::random();
    const auto buffer = openBuffer(store, file, holder);
    std::vector<double> stalls;
    // Until it is laid out to its end: the event loop is the person's as long as that goes on.
    for (int round = 0; round < rounds; ++round) {
        const Shown shown = showPreview(buffer);
        stalls.push_back(std::max(shown.stall, shown.layoutStall));
    }
    store.release(buffer, holder);
    const double stall = median(stalls);
    std::printf("preview of 100,000 units: longest main-thread stall median %.1f ms, largest %.1f ms (goal 16 ms): %s\n",
                stall, largest(stalls), verdict(stall <= frameMilliseconds));
    return stall <= frameMilliseconds;
}

bool reportSpans() {
    const std::string text = markdownOf(std::size_t(MarkdownHighlighter::sizeLimit));
    std::vector<double> ratios, parse, spans;
    for (int round = 0; round < rounds * 2; ++round) {
        const double reference = cmarkParseMilliseconds(text);
        const double made = millisecondsOf([&] { (void)MarkdownHighlighter::spans(text); });
        parse.push_back(reference);
        spans.push_back(made);
        ratios.push_back(made / reference);
    }
    const double ratio = median(ratios);
    std::printf("spans of 262,144 units, median of %d: %.2f ms; cmark-gfm parse %.2f ms; ratio %.2f (goal 1.3): %s\n",
                rounds * 2, median(spans), median(parse), ratio, verdict(ratio <= 1.3));
    const std::string quotes(262'003, '>');
    std::string items;
    while (items.size() < 262'000) items += "- ";
    const std::vector<std::pair<const char*, const std::string*>> deepTexts{{"262,003 \">\"", &quotes}, {"131,000 \"- \"", &items}};
    for (const auto& [name, deep] : deepTexts) {
        const double reference = cmarkParseMilliseconds(*deep);
        const double made = millisecondsOf([&] { (void)MarkdownHighlighter::spans(*deep); });
        const double previewed = millisecondsOf([&] { (void)MarkdownPreview::parsing(*deep); });
        std::printf("  deep nesting, %s: cmark-gfm parse %.1f ms, spans %.1f ms, preview parsing %.1f ms\n", name, reference,
                    made, previewed);
    }
    return ratio <= 1.3;
}

// The session preview of a long conversation: a transcript of 5,000 prompts with 1 KB replies
// (7 MB), and the same conversation grown to 200 MB and to 2 GiB. From the click on the session
// until its newest turns are painted: the longest time the main thread stayed away from its
// event loop (the wait of the person's next click) and the time until the turns show; then
// scrolling up through 20 pages of older turns, the longest stall and the slowest page; and the
// program's peak resident memory over each conversation, from a reset of the peak before it.
namespace sessions {

std::string userLine(const std::string& text, int number) {
    return json::compactText(Json{{"type", "user"},
                                  {"message", {{"role", "user"}, {"content", text}}},
                                  {"timestamp", "2026-03-01T10:" + std::to_string(10 + number % 50) + ":00Z"}}) +
           "\n";
}

std::string assistantLine(const std::string& text) {
    return json::compactText(Json{{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}) +
           "\n";
}

// Prompts and replies of about 1 KB, one after another, until the file has `bytes` (to within
// one turn): what is still gathered counts too, not only what was written out.
void writeConversation(const std::filesystem::path& file, std::uint64_t bytes) {
    std::ofstream out(file, std::ios::binary);
    std::string reply;
    while (reply.size() < 1000) reply += "The change reads the file backwards a page at a time and keeps a bounded window. ";
    std::string chunk;
    std::uint64_t written = 0;
    for (int number = 0; written + chunk.size() < bytes; ++number) {
        chunk += userLine("Prompt " + std::to_string(number) + ": run the save tests again and tell me what fails.", number);
        chunk += assistantLine("Reply " + std::to_string(number) + ": " + reply);
        if (chunk.size() > 8 * 1024 * 1024) {
            out << chunk;
            written += chunk.size();
            chunk.clear();
        }
    }
    out << chunk;
}

// Notes when a turn has first painted: the turn of the event loop after that paint.
class TurnPainted final : public QObject {
public:
    explicit TurnPainted(const QElapsedTimer& timer) : timer_(timer) { qApp->installEventFilter(this); }
    ~TurnPainted() override { qApp->removeEventFilter(this); }
    std::optional<double> milliseconds;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painting_ && qobject_cast<TurnView*>(watched)) {
            painting_ = true;
            QTimer::singleShot(0, this, [this] { milliseconds = timer_.nsecsElapsed() / 1e6; });
        }
        return false;
    }

private:
    const QElapsedTimer& timer_;
    bool painting_ = false;
};

struct Measured {
    double clickStall = 0, shownAfter = 0, pageStall = 0, slowestPage = 0;
    std::uint64_t peakKilobytes = 0, baseKilobytes = 0;
    std::size_t mostRows = 0, mostHeld = 0;
};

Measured previewOf(const std::filesystem::path& folder, const std::filesystem::path& transcript) {
    const auto files = std::make_shared<SystemFileSystem>();
    const auto watcher = std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50));
    const auto commands = std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500));
    const auto inspector = std::make_shared<SystemProcessInspector>();
    const auto clock = std::make_shared<SystemWallClock>();
    ProviderContext context({{"HOME", folder.string()}}, asFolderPath(folder), std::nullopt, files, watcher, commands, inspector, clock,
                            ProcessDomain::thisComputer());
    const auto registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{std::make_shared<ClaudeCodeProvider>(context)},
        ProviderRegistry::MachinePorts{files, watcher, inspector, std::nullopt});
    std::filesystem::remove(folder / "kestrow.sqlite");
    const auto store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(folder / "kestrow.sqlite"), clock);
    const SessionKey key = *SessionKey::fromRawValue("claude:bench");
    DiscoveredSession session{key, ProviderID::claude, "bench"};
    session.workingDirectory = folder;
    session.transcript = transcript;
    session.conversationID = "bench";
    session.createdAt = clock->now();
    session.lastActivityAt = clock->now();
    session.origin = SessionOrigin::interactive;
    DiscoveryBatch batch;
    batch.sessions = {session};
    store->apply(batch, ProviderInstance{std::nullopt, ProviderID::claude}, {}, std::nullopt);
    const auto summary = store->session(key);
    if (!summary) throw std::runtime_error("the session was not stored");

    const auto reader = std::make_shared<TranscriptReader>(registry, store);
    const auto model = std::make_shared<SessionPreviewModel>(nullptr, nullptr, reader, clock, std::make_shared<TimerAwaitableClock>());
    SessionPreviewView view;
    view.resize(1000, 800);
    view.showNormal();
    view.onReachOlder = [&] { model->showOlder(); };
    view.onReachNewer = [&] { model->showNewer(); };
    Measured measured;
    const auto render = [&] {
        SessionPreviewView::Shown shown;
        shown.key = model->previewedSession.get();
        shown.oldestFirst = model->preview.get();
        shown.loading = model->isLoadingPreview.get();
        shown.hasOlder = model->hasOlder.get();
        shown.hasNewer = model->hasNewer.get();
        measured.mostHeld = std::max(measured.mostHeld, shown.oldestFirst.size());
        view.show(shown);
    };
    ObservedRender renderer(&view, render);
    const auto rows = [&] { return static_cast<std::size_t>(view.findChildren<TurnView*>().size()); };
    QApplication::processEvents();
    measured.baseKilobytes = residentKilobytes("VmRSS:");
    resetPeak();

    EventLoopStall stall;
    QElapsedTimer timer;
    stall.start();
    timer.start();
    TurnPainted painted(timer);
    model->loadPreview(*summary);
    if (!waitUntil([&] { return painted.milliseconds.has_value() && !model->isLoadingPreview.get(); })) {
        throw std::runtime_error("the session preview never painted: " + std::to_string(model->preview.get().size()) +
                                 " turns, " + std::to_string(rows()) + " rows");
    }
    measured.shownAfter = *painted.milliseconds;
    measured.clickStall = stall.stop();

    QScrollBar* bar = view.scrollArea()->verticalScrollBar();
    stall.start();
    for (int page = 0; page < 20 && model->hasOlder.get(); ++page) {
        const int oldest = model->preview.get().front().id;
        timer.restart();
        // Up to the top, a view at a time, as a person drags the bar.
        while (model->preview.get().front().id == oldest) {
            bar->setValue(std::max(bar->value() - view.scrollArea()->viewport()->height(), 0));
            QApplication::processEvents();
            measured.mostRows = std::max(measured.mostRows, rows());
            if (timer.elapsed() > 60'000) throw std::runtime_error("no older page came");
        }
        measured.slowestPage = std::max(measured.slowestPage, timer.nsecsElapsed() / 1e6);
    }
    measured.pageStall = stall.stop();
    measured.mostRows = std::max(measured.mostRows, rows());
    measured.peakKilobytes = residentKilobytes("VmHWM:");
    return measured;
}

bool report() {
    BenchFolder folder("kestrow-session-preview-bench");
    const std::filesystem::path transcript = folder.path() / "bench.jsonl";
    bool met = true;
    const std::vector<std::pair<const char*, std::uint64_t>> sizes{
        {"7 MB", 7'200'000}, {"200 MB", 200'000'000}, {"2 GiB", 2ULL * 1024 * 1024 * 1024}};
    for (const auto& [name, bytes] : sizes) {
        writeConversation(transcript, bytes);
        const auto size = std::filesystem::file_size(transcript);
        const Measured measured = previewOf(folder.path(), transcript);
        std::filesystem::remove(transcript);
        const bool frame = measured.clickStall <= frameMilliseconds && measured.pageStall <= frameMilliseconds;
        met = met && frame;
        std::printf("session preview of %s (%.1f MB): click answered after a longest main-thread stall of %.1f ms, newest turns "
                    "painted after %.1f ms; 20 older pages scrolled to: longest stall %.1f ms, slowest page %.1f ms (goal %.0f ms): "
                    "%s\n",
                    name, double(size) / 1e6, measured.clickStall, measured.shownAfter, measured.pageStall, measured.slowestPage,
                    frameMilliseconds, verdict(frame));
        std::printf("  resident memory %.1f MB before the click, peak %.1f MB (%.1f MB more); at most %zu turns held, %zu rows made\n",
                    double(measured.baseKilobytes) / 1024, double(measured.peakKilobytes) / 1024,
                    (double(measured.peakKilobytes) - double(measured.baseKilobytes)) / 1024, measured.mostHeld, measured.mostRows);
        std::fflush(stdout);
    }
    return met;
}

}  // namespace sessions

int run() {
    // "--sessions": only the session preview; "--rerender": only the re-renders of a long preview.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains("--sessions")) return sessions::report() ? 0 : 1;
    const bool rerenderOnly = arguments.contains("--rerender");
    bool met = rerenderOnly || sessions::report();
    BenchFolder folder("kestrow-preview-bench");
    FileSystems fileSystems;
    fileSystems.local = std::make_shared<LocalProjectFileSystem>(
        LocalProjectFileSystem::Lister{}, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50)),
        std::vector<std::filesystem::path>{}, "/nonexistent-home");
    const auto shared = std::make_shared<BufferStore>(fileSystems, std::make_shared<TimerAwaitableClock>(), 13);
    BufferStore& store = *shared;
    if (!rerenderOnly) {
        met = reportSpans() && met;
        met = reportPreview(store, folder.path()) && met;
        met = reportSmallPreview(store, folder.path()) && met;
    }
    met = reportRerender(store, folder.path()) && met;
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrow::bench::offscreenBenchMain(argc, argv, "preview bench", run);
}
