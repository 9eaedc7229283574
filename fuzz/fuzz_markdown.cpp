// Markdown text through the highlighter and the preview model. Properties: every span lies inside
// the text and is at least one unit long; every block's lines lie within the text's lines; heading
// anchors are unique; no depth of nesting crashes; neither takes more than a bounded processor
// time for a text its callers hand it.
//
// An input that begins with byte 1 is a recipe for a large text: two 16-bit counts, then two
// pieces split at the first NUL; the text is the first piece that many times, then the second
// (deep nesting and then inlines, many references and then a table, a wide line of non-ASCII).

#include "fuzz/FuzzInput.h"
#include "KestrowCore/Markdown/LineTable.h"
#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowCore/Markdown/MarkdownTree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

using namespace kestrow;

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "markdown property broken: %s\n", what);
    std::abort();
}

// Processor seconds for one call under the sanitizers, several times what a release build takes.
constexpr double processorSecondsLimit = 3.0;
constexpr std::size_t generatedLimit = 320 * 1024;

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class Call>
void timed(const char* what, Call&& call) {
    const double start = processorSeconds();
    call();
    if (processorSeconds() - start > processorSecondsLimit) broken(what);
}


void checkSpans(std::string_view text, std::int64_t length) {
    for (const auto& span : MarkdownHighlighter::spans(text)) {
        if (span.length < 1) broken("a span shorter than one unit");
        if (span.location < 0 || span.location + span.length > length) broken("a span outside the text");
    }
}

// Front matter leaves as many lines in the rest as it had, so the rest's blocks keep the
// editor's line numbers.
void checkFrontMatter(std::string_view text) {
    const MarkdownPreview::FrontMatterSplit split = MarkdownPreview::splitFrontMatter(text);
    if (split.front && LineTable(split.rest).lineCount() != LineTable(text).lineCount()) {
        broken("front matter changed the count of lines");
    }
}

void checkBlocks(std::string_view text, std::int64_t lineCount) {
    const auto preview = MarkdownPreview::parsing(text);
    std::set<std::string> anchors;
    std::vector<const MarkdownPreview::Blocks*> pending{&preview.blocks};
    while (!pending.empty()) {
        const auto* blocks = pending.back();
        pending.pop_back();
        for (const auto& block : *blocks) {
            if (block.lines.first < 1 || block.lines.first > block.lines.last || block.lines.last > lineCount) {
                broken("a block's lines outside the text");
            }
            if (const auto* heading = std::get_if<MarkdownPreview::Heading>(&block.kind)) {
                if (!anchors.insert(heading->anchor).second) broken("an anchor given twice");
            } else if (const auto* quote = std::get_if<MarkdownPreview::Quote>(&block.kind)) {
                pending.push_back(&quote->blocks);
            } else if (const auto* list = std::get_if<MarkdownPreview::List>(&block.kind)) {
                for (const auto& item : list->items) pending.push_back(&item.blocks);
            }
        }
    }
    (void)preview.imageSources();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.starts_with('\1') ? fuzzing::repeatedPieces(input.substr(1), generatedLimit) : std::string(input);
    const LineTable lines(markdownSource(text));
    if (lines.utf16Length() <= MarkdownHighlighter::sizeLimit) {
        timed("highlighting took too long", [&] { checkSpans(text, lines.utf16Length()); });
    }
    if (lines.utf16Length() <= MarkdownPreview::sizeLimit) {
        timed("the preview took too long", [&] { checkBlocks(text, lines.lineCount()); });
        checkFrontMatter(markdownSource(text));
    }
    return 0;
}
