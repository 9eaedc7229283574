#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestrow {

// A text that is never changed once made and whose bytes are shared by every copy: copying it
// copies a pointer. Texts made through one Writer lie one after another in blocks they share, so
// the long texts of a list's thousands of rows cost a few allocations, not one each; any copy
// keeps its block alive, so a text outlives the writer and the list it was made for.
//
// Reads like a const std::string_view; equal by its bytes.
class SharedText {
public:
    SharedText() = default;
    // A text of its own block: for texts made one at a time.
    SharedText(std::string_view text);
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}

    std::string_view view() const { return {bytes_.get(), size_}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Equal by their bytes. A text against anything that reads as a view is its own overload, so
    // that neither side is first made into a SharedText and no comparison reads two ways.
    friend bool operator==(const SharedText& text, const SharedText& other) { return text.view() == other.view(); }
    template <typename Text>
        requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, SharedText>)
    friend bool operator==(const SharedText& text, const Text& other) {
        return text.view() == std::string_view(other);
    }

    // Makes texts into shared blocks, each text after the one before. A block is let go of once
    // its last text is; a text kept longer than the others of its block keeps the whole block.
    class Writer {
    public:
        SharedText text(std::string_view text);

    private:
        std::shared_ptr<char[]> block_;
        std::size_t used_ = 0;
        std::size_t capacity_ = 0;
    };

private:
    SharedText(std::shared_ptr<const char> bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}

    std::shared_ptr<const char> bytes_;  // into its block; null for the empty text
    std::size_t size_ = 0;
};

inline std::ostream& operator<<(std::ostream& stream, const SharedText& text) {
    return stream << text.view();
}

}  // namespace kestrow
