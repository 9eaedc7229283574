#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace kestrow {
namespace {

// The preview and the highlighter parse on workers, several at once: each parse finds what one
// parse alone finds, struck-through text included (the extension's "~" is looked up in tables
// the parses share).
TEST(MarkdownTree, ParsesOnSeveralThreadsAtOnceFindWhatOneAloneFinds) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "Line " + std::to_string(i) + " has ~~struck~~ words, *some* ~~more~~ and `code`.\n\n";
    }
    const MarkdownPreview alone = MarkdownPreview::parsing(text);
    const auto spans = MarkdownHighlighter::spans(text);
    ASSERT_EQ(std::count_if(spans.begin(), spans.end(),
                            [](const MarkdownSpan& span) { return span.kind == MarkdownSpan::Kind::strikethrough; }),
              400);
    constexpr int rounds = 60;
    std::vector<std::future<int>> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.push_back(std::async(std::launch::async, [&, thread] {
            int differing = 0;
            for (int round = 0; round < rounds; ++round) {
                const bool same = (round + thread) % 2 == 0 ? MarkdownPreview::parsing(text) == alone
                                                            : MarkdownHighlighter::spans(text) == spans;
                if (!same) ++differing;
            }
            return differing;
        }));
    }
    int differing = 0;
    for (auto& thread : threads) differing += thread.get();
    EXPECT_EQ(differing, 0) << "of " << 4 * rounds << " parses";
}

}  // namespace
}  // namespace kestrow
