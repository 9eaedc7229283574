#include "KestrowTerminal/TerminalEmulator.h"
#include "KestrowTerminal/TerminalKeyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

constexpr TerminalModifiers none{};
constexpr TerminalModifiers shift{.shift = true};
constexpr TerminalModifiers alt{.alt = true};
constexpr TerminalModifiers control{.control = true};
constexpr TerminalModifiers shiftAlt{.shift = true, .alt = true};
constexpr TerminalModifiers controlAlt{.alt = true, .control = true};
constexpr TerminalModifiers shiftControl{.shift = true, .control = true};

TerminalKeyPress key(TerminalNamedKey key, TerminalModifiers modifiers = {}, TerminalKeyEventType type = TerminalKeyEventType::press) {
    return {key, modifiers, type, {}};
}

TerminalKeyPress text(char32_t character, std::string typed, TerminalModifiers modifiers = {},
                      TerminalKeyEventType type = TerminalKeyEventType::press) {
    return {character, modifiers, type, std::move(typed)};
}

struct KeyCase {
    TerminalKeyPress press;
    std::string bytes;
};

std::string bytesFor(TerminalEmulator& terminal, const TerminalKeyPress& press) {
    std::string sent;
    terminal.onOutput = [&](std::string_view bytes) { sent += bytes; };
    terminal.sendKey(press);
    return sent;
}

void expectBytes(TerminalEmulator& terminal, const std::vector<KeyCase>& cases) {
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(bytesFor(terminal, cases[index].press), cases[index].bytes) << "case " << index;
    }
}

TEST(TerminalKeyboard, EncodesKeysWithModifiersAsXtermDoes) {
    TerminalEmulator terminal;
    expectBytes(terminal, {
                              {key(TerminalNamedKey::up), "\x1b[A"},
                              {key(TerminalNamedKey::up, shift), "\x1b[1;2A"},
                              {key(TerminalNamedKey::left, alt), "\x1b[1;3D"},
                              {key(TerminalNamedKey::right, control), "\x1b[1;5C"},
                              {key(TerminalNamedKey::home), "\x1b[H"},
                              {key(TerminalNamedKey::deleteKey, shiftControl), "\x1b[3;6~"},
                              {key(TerminalNamedKey::pageDown), "\x1b[6~"},
                              {key(functionKey(1)), "\x1bOP"},
                              {key(functionKey(1), shift), "\x1b[1;2P"},
                              {key(functionKey(5)), "\x1b[15~"},
                              {key(functionKey(12), control), "\x1b[24;5~"},
                              {key(TerminalNamedKey::enter), "\r"},
                              {key(TerminalNamedKey::enter, alt), "\x1b\r"},
                              {key(TerminalNamedKey::tab), "\t"},
                              {key(TerminalNamedKey::tab, shift), "\x1b[Z"},
                              {key(TerminalNamedKey::backspace), "\x7f"},
                              {key(TerminalNamedKey::backspace, alt), "\x1b\x7f"},
                              {key(TerminalNamedKey::escape), "\x1b"},
                              {key(TerminalNamedKey::up, none, TerminalKeyEventType::release), ""},
                              {text(U'a', "a"), "a"},
                              {text(U'a', "A", shift), "A"},
                              {text(U'\u00e9', "\xc3\xa9"), "\xc3\xa9"},
                              {text(U'a', "a", alt), "\x1b" "a"},
                              {text(U'a', "A", shiftAlt), "\x1b" "A"},
                              {text(U'c', "", control), "\x03"},
                              {text(U'c', "", shiftControl), "\x03"},
                              {text(U'a', "", controlAlt), "\x1b\x01"},
                              {text(U'[', "", control), "\x1b"},
                              {text(U'\\', "", control), "\x1c"},
                              {text(U' ', "", control), std::string(1, '\0')},
                              {text(U'/', "", control), "\x1f"},
                              {text(U'j', "", control), "\n"},
                          });
    // Cursor keys in application mode, as less and vim set it.
    terminal.write("\x1b[?1h");
    expectBytes(terminal, {{key(TerminalNamedKey::up), "\x1bOA"}, {key(TerminalNamedKey::up, control), "\x1b[1;5A"}});
}

TEST(TerminalKeyboard, EncodesModifiedReturnForProgramsInTmux) {
    const std::vector<std::pair<TerminalModifiers, std::optional<std::string>>> cases = {
        {none, std::nullopt},
        {shift, "\x1b[13;2u"},
        {alt, "\x1b[13;3u"},
        {shiftAlt, "\x1b[13;4u"},
        {control, "\x1b[13;5u"},
        {shiftControl, "\x1b[13;6u"},
        {controlAlt, "\x1b[13;7u"},
        {TerminalModifiers{.shift = true, .alt = true, .control = true}, "\x1b[13;8u"},
        {TerminalModifiers{.shift = true, .super = true}, std::nullopt},
    };
    for (const auto& [modifiers, bytes] : cases) {
        EXPECT_EQ(terminalKeyboard::modifiedReturnBytes(modifiers), bytes) << static_cast<int>(modifiers.bits());
    }
}

TEST(TerminalKeyboard, EncodesKeysAsTheProgramAskedWithEnhancementFlags) {
    TerminalEmulator terminal;
    terminal.write("\x1b[>1u");  // disambiguate
    expectBytes(terminal, {
                              {key(TerminalNamedKey::escape), "\x1b[27u"},
                              {key(TerminalNamedKey::escape, shift), "\x1b[27;2u"},
                              {text(U'a', "a"), "a"},
                              {text(U'a', "A", shift), "A"},
                              {text(U'a', "", control), "\x1b[97;5u"},
                              {text(U'a', "a", alt), "\x1b[97;3u"},
                              {text(U'i', "", controlAlt), "\x1b[105;7u"},
                              {key(TerminalNamedKey::enter), "\r"},
                              {key(TerminalNamedKey::enter, shift), "\x1b[13;2u"},
                              {key(TerminalNamedKey::tab, shift), "\x1b[9;2u"},
                              {key(TerminalNamedKey::backspace), "\x7f"},
                              {key(TerminalNamedKey::up), "\x1b[A"},
                              {key(TerminalNamedKey::up, control), "\x1b[1;5A"},
                              {key(functionKey(1)), "\x1b[P"},
                              {key(functionKey(3)), "\x1b[13~"},
                              {key(functionKey(5), alt), "\x1b[15;3~"},
                              {key(functionKey(13)), "\x1b[57376u"},
                              {key(TerminalNamedKey::keypadEnter), "\x1b[57414u"},
                              {key(TerminalNamedKey::keypad7), "7"},
                              {text(U'a', "", control, TerminalKeyEventType::release), ""},
                          });

    terminal.write("\x1b[=3u");  // and report event types
    expectBytes(terminal, {
                              {text(U'a', "", control, TerminalKeyEventType::release), "\x1b[97;5:3u"},
                              {key(TerminalNamedKey::up, none, TerminalKeyEventType::repeat), "\x1b[1;1:2A"},
                              {key(TerminalNamedKey::pageUp, shift, TerminalKeyEventType::release), "\x1b[5;2:3~"},
                              {text(U'a', "a", none, TerminalKeyEventType::release), ""},
                              {key(TerminalNamedKey::enter, none, TerminalKeyEventType::release), ""},
                          });

    terminal.write("\x1b[=8u");  // every key as an escape code
    expectBytes(terminal, {
                              {text(U'a', "a"), "\x1b[97u"},
                              {text(U'a', "A", shift), "\x1b[97;2u"},
                              {key(TerminalNamedKey::enter), "\x1b[13u"},
                              {key(TerminalNamedKey::backspace), "\x1b[127u"},
                              {key(TerminalNamedKey::keypad7), "\x1b[57406u"},
                          });

    terminal.write("\x1b[=29u");  // all keys, alternate keys, associated text, no event types
    expectBytes(terminal, {
                              {text(U'a', "a"), "\x1b[97;1;97u"},
                              {text(U'a', "A", shift), "\x1b[97:65;2;65u"},
                              {text(U'a', "", control), "\x1b[97;5u"},
                          });

    // Popping the flags brings the usual encodings back.
    terminal.write("\x1b[<u");
    expectBytes(terminal, {{key(TerminalNamedKey::escape), "\x1b"}, {text(U'a', "", control), "\x01"}});
}

TEST(TerminalKeyboard, KeepsABoundedStackOfFlags) {
    KeyboardEnhancementStack stack;
    EXPECT_EQ(stack.current(), 0);
    for (int flags = 1; flags <= 20; ++flags) {
        stack.push(static_cast<std::uint8_t>(flags));
    }
    EXPECT_EQ(stack.current(), 20);
    stack.pop(15);
    EXPECT_EQ(stack.current(), 5);  // the four oldest were forgotten when the stack was full
    stack.pop(1);
    EXPECT_EQ(stack.current(), 0);
    stack.push(0xFF);
    EXPECT_EQ(stack.current(), keyboardEnhancement::all);
}

}  // namespace
}  // namespace kestrow
