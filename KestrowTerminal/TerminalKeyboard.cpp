/*
 * Keeps the stack of keyboard flags that programs set and turns key presses into escape sequences
 * according to such flags. enhancedBytes takes the flags as an argument and shares no state with
 * the stack. It settles the event type first, then handles the press as text or as a named key;
 * formOf supplies a named key's number and final byte, and write assembles the sequence. An absent
 * result leaves the key to the legacy encoding, while an empty string means it sends nothing, so
 * callers must keep the two apart.
 */
#include "KestrowTerminal/TerminalKeyboard.h"

#include "KestrowBase/Text.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrow {

void KeyboardEnhancementStack::push(std::uint8_t flags) {
    if (entries_.size() == maximumDepth) {
        entries_.erase(entries_.begin());
    }
    entries_.push_back(flags & keyboardEnhancement::all);
}

void KeyboardEnhancementStack::pop(std::size_t count) {
    // Popping more than the stack holds empties it instead of wrapping the unsigned size: pop(5)
    // on 3 entries resizes to 3 - 3 = 0.
    entries_.resize(entries_.size() - std::min(count, entries_.size()));
}

void KeyboardEnhancementStack::set(std::uint8_t flags, int mode) {
    // back() needs an entry, so setting flags on an empty stack creates one, which a later pop
    // removes.
    if (entries_.empty()) {
        entries_.push_back(0);
    }
    flags &= keyboardEnhancement::all;
    auto& top = entries_.back();
    switch (mode) {
    case 2:
        top = static_cast<std::uint8_t>(top | flags);
        break;
    case 3:
        // ~flags is an int with its high bits set; the AND with top brings it back into a byte: 7
        // & ~1 = 6.
        top = static_cast<std::uint8_t>(top & ~flags);
        break;
    default:
        top = flags;
        break;
    }
}

namespace terminalKeyboard {

namespace {

using namespace keyboardEnhancement;

// How a key is written in the enhanced form: CSI number ; modifiers final.
struct EnhancedForm {
    unsigned number = 0;
    char final = 'u';
};

// Both tables are indexed by the F number. The 0 for F3 in the letter table sends it on to this
// one, where it is 13; F1, F2 and F4 are 0 here because their letters are taken first.
constexpr unsigned functionKeyCodes[] = {0, 0, 0, 13, 0, 15, 17, 18, 19, 20, 21, 23, 24};
constexpr char functionKeyLetters[] = {0, 'P', 'Q', 0, 'S'};

// Gives nothing for a value outside the named keys, F1 to F35 and the keypad, and enhancedBytes
// then falls back to the legacy encoding.
std::optional<EnhancedForm> formOf(TerminalNamedKey key) {
    const auto code = static_cast<unsigned>(key);
    switch (key) {
    case TerminalNamedKey::enter:
        return EnhancedForm{13};
    case TerminalNamedKey::tab:
        return EnhancedForm{9};
    case TerminalNamedKey::backspace:
        return EnhancedForm{127};
    case TerminalNamedKey::escape:
        return EnhancedForm{27};
    case TerminalNamedKey::up:
        return EnhancedForm{1, 'A'};
    case TerminalNamedKey::down:
        return EnhancedForm{1, 'B'};
    case TerminalNamedKey::right:
        return EnhancedForm{1, 'C'};
    case TerminalNamedKey::left:
        return EnhancedForm{1, 'D'};
    case TerminalNamedKey::home:
        return EnhancedForm{1, 'H'};
    case TerminalNamedKey::end:
        return EnhancedForm{1, 'F'};
    case TerminalNamedKey::insert:
        return EnhancedForm{2, '~'};
    case TerminalNamedKey::deleteKey:
        return EnhancedForm{3, '~'};
    case TerminalNamedKey::pageUp:
        return EnhancedForm{5, '~'};
    case TerminalNamedKey::pageDown:
        return EnhancedForm{6, '~'};
    default:
        break;
    }
    const auto function = static_cast<unsigned>(TerminalNamedKey::function);
    if (code > function && code <= function + 35) {
        const unsigned number = code - function;
        if (number <= 4 && functionKeyLetters[number] != 0) {
            return EnhancedForm{1, functionKeyLetters[number]};
        }
        if (number <= 12) {
            return EnhancedForm{functionKeyCodes[number], '~'};
        }
        return EnhancedForm{57376 + (number - 13)};  // F13 and up have private-use numbers
    }
    const auto keypad = static_cast<unsigned>(TerminalNamedKey::keypad0);
    if (code >= keypad && code <= static_cast<unsigned>(TerminalNamedKey::keypadEqual)) {
        // Keypad keys in the library's order, mapped to their private-use numbers.
        constexpr unsigned numbers[] = {57399, 57400, 57401, 57402, 57403, 57404, 57405, 57406, 57407,
                                        57408, 57411, 57413, 57416, 57412, 57409, 57410, 57414, 57415};
        // The table needs one entry per key from keypad0 to keypadEqual, in the enum's order:
        // keypadPlus is 11 past keypad0 and gets 57413.
        return EnhancedForm{numbers[code - keypad]};
    }
    return std::nullopt;
}

// The text that a keypad key types, for the cases where it is reported as text.
std::optional<char> keypadText(TerminalNamedKey key) {
    const auto code = static_cast<unsigned>(key);
    const auto keypad = static_cast<unsigned>(TerminalNamedKey::keypad0);
    if (code < keypad || code > static_cast<unsigned>(TerminalNamedKey::keypadEqual) || key == TerminalNamedKey::keypadEnter) {
        return std::nullopt;
    }
    // Covers offsets 0 to 15, keypad0 to keypadDivide. keypadEqual is at 17, behind keypadEnter,
    // so it is answered before the lookup.
    constexpr char texts[] = "0123456789*+,-./";
    if (key == TerminalNamedKey::keypadEqual) {
        return '=';
    }
    return texts[code - keypad];
}

std::string write(unsigned number, std::string_view alternates, unsigned modifierValue, TerminalKeyEventType type,
                  std::string_view text, char final) {
    std::string bytes = "\x1b[";
    const bool withEvent = type != TerminalKeyEventType::press;
    // Fields are told apart by position, so an event type or text forces the modifier field out
    // even when it is 1: the release of a plain Up is ESC [1;1:3A.
    const bool withModifiers = modifierValue != 1 || withEvent || !text.empty();
    // CSI 1 A is written CSI A when nothing follows the number.
    if (number != 1 || final == 'u' || final == '~' || withModifiers) {
        bytes += fmt::format("{}{}", number, alternates);
    }
    if (withModifiers) {
        bytes += fmt::format(";{}", modifierValue);
        if (withEvent) {
            bytes += fmt::format(":{}", static_cast<int>(type));
        }
    }
    if (!text.empty()) {
        bytes += ';';
        bytes += text;
    }
    bytes += final;
    return bytes;
}

}  // namespace

std::optional<std::string> enhancedBytes(const TerminalKeyPress& press, std::uint8_t flags) {
    // Alternate keys and associated text merely add fields to a sequence; without one of these
    // three flags no sequence is made.
    if ((flags & (disambiguate | reportAllKeys | reportEventTypes)) == 0) {
        return std::nullopt;
    }
    auto type = press.type;
    // Without event reporting a release sends nothing and a repeat passes as a press, so write
    // adds no event field.
    if ((flags & reportEventTypes) == 0) {
        if (type == TerminalKeyEventType::release) {
            return std::string();
        }
        type = TerminalKeyEventType::press;
    }
    const bool all = (flags & reportAllKeys) != 0;
    // Shift+Control has bits 1 + 4, which makes 6; no modifiers make 1.
    const unsigned modifierValue = 1u + press.modifiers.bits();
    const bool modifiedBeyondShift = press.modifiers.alt || press.modifiers.control || press.modifiers.super;

    // Text keys, keypad keys that type text included.
    std::optional<char32_t> character;
    std::string text = press.text;
    if (const auto* code = std::get_if<char32_t>(&press.key)) {
        character = *code;
    } else if (!all) {
        // Skipped when all keys are reported as escape codes: the keypad key then goes on to
        // formOf for its own number.
        if (const auto keypad = keypadText(std::get<TerminalNamedKey>(press.key))) {
            character = static_cast<char32_t>(*keypad);
            if (text.empty()) {
                text = std::string(1, *keypad);
            }
        }
    }
    if (character) {
        // With flags 1, Shift+A types "A", while Control+A goes on to be written as ESC [97;5u.
        if (!all && !(modifiedBeyondShift && (flags & disambiguate) != 0)) {
            // Typed as text; a text key's release is reported only with all keys as escape codes.
            if (type == TerminalKeyEventType::release) {
                return std::string();
            }
            // A key without text is left to the legacy encoding; an empty string here would
            // swallow it.
            return text.empty() ? std::nullopt : std::optional<std::string>(text);
        }
        std::string alternates;
        // Added when the text is a single code point other than the key's: Shift+A with key 97 and
        // text "A" gives 97:65.
        if ((flags & reportAlternateKeys) != 0 && press.modifiers.shift) {
            const auto shifted = text::codePoints(press.text);
            if (shifted && shifted->size() == 1 && shifted->front() != *character) {
                alternates = fmt::format(":{}", static_cast<unsigned>(shifted->front()));
            }
        }
        std::string associated;
        if (all && (flags & reportAssociatedText) != 0 && type != TerminalKeyEventType::release && !modifiedBeyondShift) {
            for (const char32_t codePoint : text::codePoints(text::validUtf8(press.text)).value_or(std::vector<char32_t>())) {
                associated += fmt::format("{}{}", associated.empty() ? "" : ":", static_cast<unsigned>(codePoint));
            }
        }
        return write(static_cast<unsigned>(*character), alternates, modifierValue, type, associated, 'u');
    }

    // A char32_t key has set character and returned above, so this get cannot throw.
    const auto key = std::get<TerminalNamedKey>(press.key);
    const auto form = formOf(key);
    if (!form) {
        return std::nullopt;
    }
    const bool legacyKey = key == TerminalNamedKey::enter || key == TerminalNamedKey::tab || key == TerminalNamedKey::backspace;
    if (legacyKey && !all) {
        // These keep their usual bytes unless modified, so that a shell stays usable after a
        // program left the flags on.
        if (type == TerminalKeyEventType::release) {
            return std::string();
        }
        // With flags 1, plain Enter keeps its usual bytes and Shift+Enter becomes ESC [13;2u.
        if (!press.modifiers.any() || (flags & disambiguate) == 0) {
            return std::nullopt;
        }
        return write(form->number, {}, modifierValue, TerminalKeyEventType::press, {}, form->final);
    }
    // With event types as the one deciding flag, a press of Escape keeps its legacy form; its
    // release is still written, as ESC [27;1:3u.
    if (key == TerminalNamedKey::escape && (flags & (disambiguate | reportAllKeys)) == 0 && type == TerminalKeyEventType::press) {
        return std::nullopt;
    }
    return write(form->number, {}, modifierValue, type, {}, form->final);
}

std::optional<std::string> modifiedReturnBytes(TerminalModifiers modifiers) {
    // Super has no value in this form, so a combination that includes it yields nothing, even with
    // Shift held.
    if (modifiers.super) {
        return std::nullopt;
    }
    const int number = 1 + (modifiers.shift ? 1 : 0) + (modifiers.alt ? 2 : 0) + (modifiers.control ? 4 : 0);
    if (number == 1) {
        return std::nullopt;
    }
    return fmt::format("\x1b[13;{}u", number);
}

}  // namespace terminalKeyboard

}  // namespace kestrow
