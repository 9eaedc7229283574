#include "KestrowCore/Markdown/MarkdownTreeMemory.h"

#include "KestrowCore/Markdown/MarkdownHighlighter.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"
#include "KestrowCore/Markdown/MarkdownTree.h"

#include <cmark-gfm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <vector>

namespace kestrow {
namespace {

bool allZero(const void* pointer, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(pointer);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// What cmark-gfm asks of an allocator: zeroed, aligned memory, whose contents survive growing,
// whether it grows in place or moves, from the tree's memory or, with none current, the heap.
TEST(MarkdownTreeMemory, AllocationsAreZeroedAlignedAndKeepTheirContentsAsTheyGrow) {
    cmark_mem* allocator = MarkdownTreeMemory::allocator();
    MarkdownTreeMemory memory;
    for (const bool current : {true, false}) {
        SCOPED_TRACE(current ? "the tree's memory" : "the heap");
        std::optional<MarkdownTreeMemory::Using> using_;
        if (current) using_.emplace(memory);
        // Small, large (past a block) and empty allocations.
        for (const std::size_t size : {std::size_t(1), std::size_t(24), std::size_t(3) << 20, std::size_t(0)}) {
            void* pointer = allocator->calloc(1, size);
            ASSERT_NE(pointer, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % 16, 0u);
            EXPECT_TRUE(allZero(pointer, size));
            allocator->free(pointer);
        }
        // The last allocation grows in place; an earlier one moves; both keep their bytes.
        auto* first = static_cast<char*>(allocator->calloc(10, 1));
        std::memcpy(first, "abcdefghi", 10);
        auto* last = static_cast<char*>(allocator->calloc(3, 4));
        std::memcpy(last, "0123456789a", 12);
        last = static_cast<char*>(allocator->realloc(last, 4000));
        EXPECT_STREQ(last, "0123456789a");
        first = static_cast<char*>(allocator->realloc(first, 100'000));
        EXPECT_STREQ(first, "abcdefghi");
        first[99'999] = 'z';
        first = static_cast<char*>(allocator->realloc(first, 5));
        EXPECT_EQ(std::string(first, 5), "abcde");
        auto* fresh = static_cast<char*>(allocator->realloc(nullptr, 8));
        EXPECT_TRUE(allZero(fresh, 8));
        allocator->free(fresh);
        allocator->free(first);
        allocator->free(last);
        allocator->free(nullptr);
    }
}

// Each thread parses into memory of its own, and the memory of trees gone is used again.
TEST(MarkdownTreeMemory, TreesParsedOnManyThreadsAtOnceReadAsOneParsedAlone) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text += "## Part " + std::to_string(i) + "\n\nSome *text* with `code` and a [link](#part-" + std::to_string(i) +
                ").\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] item\n\n";
    }
    const MarkdownPreview alone = MarkdownPreview::parsing(text);
    const auto spans = MarkdownHighlighter::spans(text);
    std::vector<std::future<bool>> parses;
    for (int thread = 0; thread < 4; ++thread) {
        parses.push_back(std::async(std::launch::async, [&] {
            bool same = true;
            for (int round = 0; round < 3; ++round) {
                same = same && MarkdownPreview::parsing(text) == alone && MarkdownHighlighter::spans(text) == spans;
            }
            return same;
        }));
    }
    for (auto& parse : parses) EXPECT_TRUE(parse.get());
}

// What cmark-gfm frees is handed out again: zeroed, and never over an allocation still in use,
// whatever sizes the two had, and also where a grown allocation moved away from.
TEST(MarkdownTreeMemory, FreedAllocationsComeBackZeroedAndApartFromLiveOnes) {
    cmark_mem* allocator = MarkdownTreeMemory::allocator();
    MarkdownTreeMemory memory;
    const MarkdownTreeMemory::Using using_(memory);
    struct Piece {
        char* bytes;
        std::size_t size;
    };
    std::vector<Piece> live;
    const auto take = [&](std::size_t size) {
        auto* bytes = static_cast<char*>(allocator->calloc(1, size));
        EXPECT_TRUE(allZero(bytes, size)) << size;
        live.push_back({bytes, size});
    };
    const auto markOf = [](std::size_t index) { return char('A' + index % 50); };
    const auto mark = [&] {
        for (std::size_t i = 0; i < live.size(); ++i) std::memset(live[i].bytes, markOf(i), live[i].size);
    };
    // None, sizes on and beside each step of sixteen bytes, and large ones.
    const std::vector<std::size_t> sizes{0, 1, 15, 16, 17, 24, 40, 168, 255, 256, 257, 4000};
    for (int round = 0; round < 3; ++round) {
        for (const std::size_t size : sizes) take(size);
    }
    mark();
    std::vector<Piece> kept;
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (i % 2 == 0) {
            allocator->free(live[i].bytes);
        } else {
            kept.push_back(live[i]);
        }
    }
    // Growing an allocation that is not the last one moves it.
    for (std::size_t i = 0; i < kept.size(); i += 3) {
        kept[i].bytes = static_cast<char*>(allocator->realloc(kept[i].bytes, kept[i].size + 100));
        kept[i].size += 100;
    }
    live = kept;
    for (auto size = sizes.rbegin(); size != sizes.rend(); ++size) {
        take(*size);
        take(*size);
    }
    mark();
    for (std::size_t i = 0; i < live.size(); ++i) {
        const Piece& piece = live[i];
        EXPECT_TRUE(std::all_of(piece.bytes, piece.bytes + piece.size, [&](char c) { return c == markOf(i); }))
            << "allocation " << i << " of " << piece.size << " bytes was overwritten";
    }
    for (const Piece& piece : live) allocator->free(piece.bytes);
}

// A tree otherwise goes with its memory unwalked; one that holds literals first asked for with
// no memory current, which come from the heap, frees them as it goes.
TEST(MarkdownTreeMemory, LiteralsTakenFromTheHeapGoWithTheirTree) {
    ASSERT_FALSE(MarkdownTreeMemory::anyOnHeap());
    {
        const MarkdownTree tree("a *b* [c](u)\n\n| d |\n|---|\n| e |\n");
        cmark_iter* iter = cmark_iter_new(tree.document());
        while (cmark_iter_next(iter) != CMARK_EVENT_DONE) (void)cmark_node_get_literal(cmark_iter_get_node(iter));
        cmark_iter_free(iter);
        EXPECT_TRUE(MarkdownTreeMemory::anyOnHeap());
    }
    EXPECT_FALSE(MarkdownTreeMemory::anyOnHeap());
}

}  // namespace
}  // namespace kestrow
