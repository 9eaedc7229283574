#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

struct cmark_mem;

namespace kestrow {

// The memory of one cmark-gfm tree. cmark-gfm allocates every node, literal and line buffer on
// its own and frees them one by one when the tree goes: for a long text the allocator's work was
// a third of the parse. Here they are cut from large blocks instead; a small one freed is kept
// for the next of its size, a larger one stays where it is, and the blocks go at once with this
// object, which must outlive the tree.
//
// cmark-gfm hands its allocator no context, so allocations reach their memory through the
// thread's current one (set by Using for the length of a parse) or, for one that grows or goes,
// through a header in front of it. With no current memory, as when a literal is first asked for
// after the parse, an allocation comes from the heap as before and its header says so.
class MarkdownTreeMemory {
public:
    MarkdownTreeMemory() = default;
    ~MarkdownTreeMemory();
    MarkdownTreeMemory(const MarkdownTreeMemory&) = delete;
    MarkdownTreeMemory& operator=(const MarkdownTreeMemory&) = delete;

    // The allocator to give cmark-gfm's parser.
    static cmark_mem* allocator();

    // Whether any allocation of the allocator, on any thread, is on the heap now (a literal first
    // asked for with no memory current). When none is, everything a tree holds lies in its memory
    // and goes with it, so the tree need not be walked to be freed.
    static bool anyOnHeap();

    // Makes `memory` the current one of this thread while it lives.
    class Using {
    public:
        explicit Using(MarkdownTreeMemory& memory);
        ~Using();
        Using(const Using&) = delete;
        Using& operator=(const Using&) = delete;

    private:
        MarkdownTreeMemory* previous_;
    };

private:
    static void* calloc(std::size_t count, std::size_t size);
    static void* realloc(void* pointer, std::size_t size);
    static void free(void* pointer);

    // Zeroed bytes for an allocation of `size` with its header: a small one freed before, or
    // from the current block or a new one.
    void* take(std::size_t size);
    // Keeps a small allocation freed for the next one of its size.
    void keep(void* pointer, std::size_t size);

    // The small sizes, in steps of sixteen bytes, whose freed allocations are used again: most of
    // what cmark-gfm frees during a parse (delimiters, brackets, merged text nodes), which left
    // in place spread a tree's nodes over half as many pages again and slowed every walk of it.
    static constexpr std::size_t reusedSizes = 16;

    // Each block with its length.
    std::vector<std::pair<std::byte*, std::size_t>> blocks_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    // For each small size, the last of its freed allocations; each holds the one before.
    std::array<void*, reusedSizes> freed_{};
};

}  // namespace kestrow
