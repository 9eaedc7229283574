#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrow {

// Whether a name typed after "new folder" on the phone is one acceptable folder name; a refused
// name makes nothing.
struct ConsoleFolderName {
    // Characters (grapheme clusters) a new folder's name may have.
    static constexpr std::size_t characterLimit = 64;

    struct Refusal {
        enum class Kind { tooLong, empty, slash, leadingDot, controlCharacter };
        Kind kind;
        // The name's character count, for tooLong.
        std::size_t characters = 0;

        // The text sent back to the phone.
        std::string reply() const;
        bool operator==(const Refusal&) const = default;
    };

    static std::optional<Refusal> refusal(std::string_view name);
};

}  // namespace kestrow
