// Markdown with cmark-gfm (table, strikethrough and tasklist): the preview of a 1,048,576-unit
// document beside cmark-gfm's own parse plus HTML render of the same text, in the same round:
// the preview's parse (goal 1.5 times) and the whole way from the render to the painted top of
// the preview without the typing pause (goal 4 times), and on to the whole document painted; the editor's highlight spans of a 262,144-unit text
// beside cmark-gfm's parse of it (goal 1.3 times), and the deeply nested fixture; and the
// longest time the main thread stayed away from its event loop while a preview of 100 KB (goal
// 16 ms) and of 1 MB (reported) is shown.
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/DocumentDisposal.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Markdown/MarkdownPreviewCoordinator.h"
#include "KestrowUI/Markdown/MarkdownPreviewTextView.h"
#include "KestrowUI/Markdown/MarkdownPreviewView.h"

#include "bench/MainThread.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdio>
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
    std::vector<double> stalls, deletions, handovers;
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
        if (!waitUntil([&] { return view.coordinator().disposal().pending() == 0; })) throw std::runtime_error("never let go");
        stalls.push_back(stall.stop());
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
    std::vector<double> farEdits, farEditWaits, farThemes, farThemeWaits;
    // Gone to as a link there would go: the scroll bar reaches only as far as the text laid out
    // in slices so far.
    const std::vector<MarkdownPreviewText::Mark>& marks = view.coordinator().output()->marks;
    const std::int64_t middleLine = marks[marks.size() / 2].line;
    view.coordinator().scroll(marks[marks.size() / 2].location, false);
    if (view.coordinator().topLine() < middleLine - 100) throw std::runtime_error("the preview did not go far down");
    const auto settled = [&] {
        return rendered() && !view.coordinator().redrawing() && !view.coordinator().laysOutOutOfSight() &&
               view.coordinator().disposal().pending() == 0;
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
            if (view.coordinator().topLine() != line) throw std::runtime_error("the place far down was lost");
        }
    }
    disposal.finish();
    store.release(buffer, holder);
    std::printf("re-render of a laid-out 1 MiB preview: longest main-thread stall median %.1f ms, largest %.1f ms; "
                "deleting such a document on the main thread %.1f ms, handing it to be deleted off it %.2f ms (medians)\n",
                median(stalls), largest(stalls), median(deletions), median(handovers));
    std::printf("  far down, an edit: longest main-thread stall median %.1f ms, largest %.1f ms, shown there after %.0f ms; "
                "a theme change: stall median %.1f ms, largest %.1f ms, shown after %.0f ms (reported)\n",
                median(farEdits), largest(farEdits), median(farEditWaits), median(farThemes), largest(farThemes),
                median(farThemeWaits));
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

int run() {
    BenchFolder folder("kestrow-preview-bench");
    FileSystems fileSystems;
    fileSystems.local = std::make_shared<LocalProjectFileSystem>(
        LocalProjectFileSystem::Lister{}, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50)),
        std::vector<std::filesystem::path>{}, "/nonexistent-home");
    const auto shared = std::make_shared<BufferStore>(fileSystems, std::make_shared<TimerAwaitableClock>(), 13);
    BufferStore& store = *shared;
    bool met = reportSpans();
    met = reportPreview(store, folder.path()) && met;
    met = reportSmallPreview(store, folder.path()) && met;
    met = reportRerender(store, folder.path()) && met;
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrow::bench::offscreenBenchMain(argc, argv, "preview bench", run);
}
