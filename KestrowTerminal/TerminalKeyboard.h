#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// Keys that type no text. The order and numbering follow the emulator library's key codes, so
// the legacy encodings come straight from it.
enum class TerminalNamedKey : std::uint16_t {
    enter = 1,
    tab,
    backspace,
    escape,
    up,
    down,
    left,
    right,
    insert,
    deleteKey,
    home,
    end,
    pageUp,
    pageDown,
    // F1 is function + 1, up to F35.
    function = 0x100,
    keypad0 = 0x200,
    keypad1,
    keypad2,
    keypad3,
    keypad4,
    keypad5,
    keypad6,
    keypad7,
    keypad8,
    keypad9,
    keypadMultiply,
    keypadPlus,
    keypadComma,
    keypadMinus,
    keypadPeriod,
    keypadDivide,
    keypadEnter,
    keypadEqual,
};

constexpr TerminalNamedKey functionKey(int number) {
    return static_cast<TerminalNamedKey>(static_cast<int>(TerminalNamedKey::function) + number);
}

struct TerminalModifiers {
    bool shift = false;
    bool alt = false;
    bool control = false;
    bool super = false;

    // The numbering of the keyboard protocols: shift 1, alt 2, control 4, super 8.
    std::uint8_t bits() const {
        return static_cast<std::uint8_t>((shift ? 1 : 0) | (alt ? 2 : 0) | (control ? 4 : 0) | (super ? 8 : 0));
    }
    bool any() const { return bits() != 0; }
    bool operator==(const TerminalModifiers&) const = default;
};

enum class TerminalKeyEventType : std::uint8_t { press = 1, repeat = 2, release = 3 };

// A key as the view saw it: a key that types no text, or the code point of a text key (without
// Shift where the keyboard tells it: "a" for Shift+A), with the text that the key types.
struct TerminalKeyPress {
    std::variant<TerminalNamedKey, char32_t> key;
    TerminalModifiers modifiers;
    TerminalKeyEventType type = TerminalKeyEventType::press;
    std::string text;  // UTF-8; empty for keys that type nothing
};

// The progressive keyboard enhancement that programs switch on with CSI > flags u and off with
// CSI < u. Bits: 1 disambiguate escape codes, 2 report event types, 4 report alternate keys,
// 8 report all keys as escape codes, 16 report associated text.
namespace keyboardEnhancement {
inline constexpr std::uint8_t disambiguate = 1;
inline constexpr std::uint8_t reportEventTypes = 2;
inline constexpr std::uint8_t reportAlternateKeys = 4;
inline constexpr std::uint8_t reportAllKeys = 8;
inline constexpr std::uint8_t reportAssociatedText = 16;
inline constexpr std::uint8_t all = 31;
}  // namespace keyboardEnhancement

// The flags' stack of one screen (the main and the alternate screen each keep their own).
class KeyboardEnhancementStack {
public:
    static constexpr std::size_t maximumDepth = 16;

    std::uint8_t current() const { return entries_.empty() ? 0 : entries_.back(); }
    // A full stack forgets its oldest entry.
    void push(std::uint8_t flags);
    void pop(std::size_t count);
    // mode 1 replaces the current flags, 2 adds to them, 3 removes from them.
    void set(std::uint8_t flags, int mode);
    void reset() { entries_.clear(); }

private:
    std::vector<std::uint8_t> entries_;
};

namespace terminalKeyboard {

// What a key sends while enhancement flags are on: the bytes (empty when the key sends nothing,
// as a release the program did not ask for), or nothing when the legacy encoding applies.
std::optional<std::string> enhancedBytes(const TerminalKeyPress& press, std::uint8_t flags);

// Return or keypad Enter with modifiers, as programs in tmux expect it: ESC [13;<m>u with
// m = 1 + 1 for Shift + 2 for Alt (as Meta) + 4 for Control; nothing without modifiers, where
// the usual Return applies.
std::optional<std::string> modifiedReturnBytes(TerminalModifiers modifiers);

}  // namespace terminalKeyboard

}  // namespace kestrow
