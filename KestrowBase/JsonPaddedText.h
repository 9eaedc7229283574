#pragma once

#include <cstddef>
#include <string_view>

namespace kestrow::json {

// While it lives, tells the JSON reading on this thread that `text` is followed by
// `paddingBytes` zero bytes that may be read: a text that lies inside it is parsed where it lies
// instead of being copied with the padding the parser needs. For the reader of long lines, which
// gathers a line into a buffer of its own: a line of 60 MB is then not copied once more to parse.
class PaddedText {
public:
    static constexpr std::size_t paddingBytes = 64;

    explicit PaddedText(std::string_view text);
    ~PaddedText();
    PaddedText(const PaddedText&) = delete;
    PaddedText& operator=(const PaddedText&) = delete;

    // The text declared on this thread, or an empty one.
    static std::string_view current();

private:
    std::string_view previous_;
};

}  // namespace kestrow::json
