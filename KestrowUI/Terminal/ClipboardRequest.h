#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace kestrow {

// What a program's OSC 52 payload ("selection;data") asks of the clipboard: a copy of a text,
// a read (never answered), or nothing the terminal honours.
struct ClipboardRequest {
    struct Copy {
        std::string text;
        friend bool operator==(const Copy&, const Copy&) = default;
    };
    struct Query {
        friend bool operator==(const Query&, const Query&) = default;
    };
    struct Ignored {
        friend bool operator==(const Ignored&, const Ignored&) = default;
    };
    std::variant<Copy, Query, Ignored> value = Ignored{};

    // A copy needs a selection that is empty or names the clipboard ("c"), data of strict
    // Base64 (no spaces or line breaks), and a decoded text that is non-empty valid UTF-8.
    static ClipboardRequest parse(std::span<const std::uint8_t> payload);

    const Copy* copy() const { return std::get_if<Copy>(&value); }
    bool isQuery() const { return std::holds_alternative<Query>(value); }
    bool isIgnored() const { return std::holds_alternative<Ignored>(value); }
    friend bool operator==(const ClipboardRequest&, const ClipboardRequest&) = default;
};

}  // namespace kestrow
