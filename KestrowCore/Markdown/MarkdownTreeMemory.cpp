#include "KestrowCore/Markdown/MarkdownTreeMemory.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define KESTROW_TREE_MEMORY_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROW_TREE_MEMORY_POISONS 1
#endif
#endif

#if defined(KESTROW_TREE_MEMORY_POISONS)
#include <sanitizer/asan_interface.h>
#endif

namespace kestrow {

namespace {

// Under AddressSanitizer the bytes of a block not handed out are poisoned, so that a read past
// the end of a tree's allocation is caught as a read past a heap allocation would be.
void poison([[maybe_unused]] void* begin, [[maybe_unused]] std::size_t size) {
#if defined(KESTROW_TREE_MEMORY_POISONS)
    ASAN_POISON_MEMORY_REGION(begin, size);
#endif
}

void unpoison([[maybe_unused]] void* begin, [[maybe_unused]] std::size_t size) {
#if defined(KESTROW_TREE_MEMORY_POISONS)
    ASAN_UNPOISON_MEMORY_REGION(begin, size);
#endif
}

// In front of every allocation: where it came from (none for the heap) and how large it is,
// which growing it needs. Sixteen bytes keep what follows aligned as malloc's memory is.
struct alignas(16) Header {
    MarkdownTreeMemory* memory;
    std::size_t size;
};
static_assert(sizeof(Header) == 16);

constexpr std::size_t blockSize = std::size_t(1) << 20;

thread_local MarkdownTreeMemory* current = nullptr;

// The allocations taken from the heap and not yet freed, over all threads.
std::atomic<std::int64_t> onHeap{0};

// Blocks of trees gone, kept for the next tree: given back to the heap, they went back to the
// system too, and every parse faulted its pages in anew (a fifth of a long text's parse). A tree
// takes about thirty-five times its text, so the longest text previewed, 1 MiB, keeps some
// 35 MiB here for good once it has been parsed (64 MiB at most); a text of 100 KB, 3.5 MiB.
class SpareBlocks {
public:
    std::byte* take() {
        const std::lock_guard lock(mutex_);
        if (blocks_.empty()) return nullptr;
        std::byte* block = blocks_.back();
        blocks_.pop_back();
        return block;
    }

    void give(std::byte* block) {
        {
            const std::lock_guard lock(mutex_);
            if (blocks_.size() < kept) {
                blocks_.push_back(block);
                return;
            }
        }
        std::free(block);
    }

private:
    static constexpr std::size_t kept = 64;
    std::mutex mutex_;
    std::vector<std::byte*> blocks_;
};

SpareBlocks& spareBlocks() {
    // Never destroyed: trees may go while the program ends.
    static auto* spare = new SpareBlocks();
    return *spare;
}

// As cmark-gfm's own allocator does: its callers cannot take a failure, nor an exception
// through their C frames.
[[noreturn]] void outOfMemory() {
    std::abort();
}

Header* headerOf(void* pointer) {
    return static_cast<Header*>(pointer) - 1;
}

std::size_t rounded(std::size_t size) {
    return (size + 15) & ~std::size_t(15);
}

// The index among the reused sizes of an allocation's size, or past them (as for no bytes).
std::size_t reuseIndex(std::size_t size) {
    return (rounded(size) >> 4) - 1;
}

void* fromHeap(std::size_t size) {
    auto* header = static_cast<Header*>(std::calloc(1, sizeof(Header) + size));
    if (header == nullptr) outOfMemory();
    header->memory = nullptr;
    header->size = size;
    onHeap.fetch_add(1, std::memory_order_relaxed);
    return header + 1;
}

}  // namespace

MarkdownTreeMemory::~MarkdownTreeMemory() {
    for (const auto& [block, length] : blocks_) {
        if (length == blockSize) {
            poison(block, length);
            spareBlocks().give(block);
        } else {
            std::free(block);
        }
    }
}

cmark_mem* MarkdownTreeMemory::allocator() {
    static cmark_mem memory{&MarkdownTreeMemory::calloc, &MarkdownTreeMemory::realloc, &MarkdownTreeMemory::free};
    return &memory;
}

bool MarkdownTreeMemory::anyOnHeap() {
    return onHeap.load(std::memory_order_relaxed) != 0;
}

MarkdownTreeMemory::Using::Using(MarkdownTreeMemory& memory) : previous_(current) {
    current = &memory;
}

MarkdownTreeMemory::Using::~Using() {
    current = previous_;
}

void* MarkdownTreeMemory::take(std::size_t size) {
    if (const std::size_t index = reuseIndex(size); index < reusedSizes && freed_[index] != nullptr) {
        void* pointer = freed_[index];
        unpoison(pointer, rounded(size));
        freed_[index] = *static_cast<void**>(pointer);
        headerOf(pointer)->size = size;
        std::memset(pointer, 0, size);
        return pointer;
    }
    const std::size_t needed = sizeof(Header) + rounded(size);
    if (std::size_t(end_ - next_) < needed) {
        // A block of its own for a large allocation; the current block stays in use.
        const std::size_t length = std::max(needed, blockSize);
        // Not zeroed here: each allocation is zeroed as it is handed out, in memory that has just
        // been touched, and blocks the heap hands back after an earlier tree fault in no pages.
        std::byte* block = length == blockSize ? spareBlocks().take() : nullptr;
        if (block == nullptr) block = static_cast<std::byte*>(std::malloc(length));
        if (block == nullptr) outOfMemory();
        blocks_.emplace_back(block, length);
        poison(block, length);
        if (length > blockSize) {
            unpoison(block, needed);
            auto* header = reinterpret_cast<Header*>(block);
            header->memory = this;
            header->size = size;
            std::memset(header + 1, 0, size);
            return header + 1;
        }
        next_ = block;
        end_ = block + length;
    }
    unpoison(next_, needed);
    auto* header = reinterpret_cast<Header*>(next_);
    next_ += needed;
    header->memory = this;
    header->size = size;
    std::memset(header + 1, 0, size);
    return header + 1;
}

void* MarkdownTreeMemory::calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > (SIZE_MAX - 64) / size) outOfMemory();
    const std::size_t total = count * size;
    return current != nullptr ? current->take(total) : fromHeap(total);
}

void* MarkdownTreeMemory::realloc(void* pointer, std::size_t size) {
    if (pointer == nullptr) return calloc(1, size);
    Header* header = headerOf(pointer);
    if (header->memory == nullptr) {
        auto* grown = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
        if (grown == nullptr) outOfMemory();
        grown->size = size;
        return grown + 1;
    }
    MarkdownTreeMemory& memory = *header->memory;
    if (size <= rounded(header->size)) {
        header->size = size;
        return pointer;
    }
    // The last allocation of the current block grows where it is.
    auto* end = static_cast<std::byte*>(pointer) + rounded(header->size);
    if (end == memory.next_ && std::size_t(memory.end_ - static_cast<std::byte*>(pointer)) >= rounded(size)) {
        unpoison(pointer, rounded(size));
        memory.next_ = static_cast<std::byte*>(pointer) + rounded(size);
        header->size = size;
        return pointer;
    }
    void* moved = memory.take(size);
    std::memcpy(moved, pointer, header->size);
    memory.keep(pointer, header->size);
    return moved;
}

void MarkdownTreeMemory::keep(void* pointer, std::size_t size) {
    const std::size_t index = reuseIndex(size);
    if (index >= reusedSizes) return;
    *static_cast<void**>(pointer) = freed_[index];
    freed_[index] = pointer;
    poison(pointer, rounded(size));
}

void MarkdownTreeMemory::free(void* pointer) {
    if (pointer == nullptr) return;
    Header* header = headerOf(pointer);
    if (header->memory == nullptr) {
        onHeap.fetch_sub(1, std::memory_order_relaxed);
        std::free(header);
    } else {
        header->memory->keep(pointer, header->size);
    }
}

}  // namespace kestrow
