#pragma once

#include "KestrowModel/ConsoleReplies.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// An agent's first-run menu as its terminal screen shows it: a single-choice question (whether to
// trust the folder, say) or a list of checkboxes with a confirming line below them.
//
// Invariants of every menu the reader makes: exactly one of the options and the confirmation
// carries the cursor; the words are not empty; labels are not empty and differ from each other
// (and from the confirming line's text); a single-choice menu has at least two options and no
// confirmation; a checkbox menu has at least one box, each with its tick, and a confirmation.
struct StartupMenu {
    enum class Kind { singleChoice, checkboxes };

    struct Option {
        // A choice's whole line (numbering included), a box's label, or the confirming line.
        std::string label{};
        // A box's tick; none for a choice and for the confirming line.
        std::optional<bool> ticked{};
        bool isCursor = false;

        bool operator==(const Option&) const = default;
    };

    Kind kind = Kind::singleChoice;
    // The question, its lines trimmed and joined with "\n".
    std::string words{};
    std::vector<Option> options{};
    // The line below the boxes of a checkbox menu.
    std::optional<Option> confirmation{};

    // The first option that carries the cursor; none when the confirming line carries it.
    std::optional<std::size_t> cursor() const;
    // Both ask the same question, wherever the cursor stands and whatever is ticked: the same
    // kind, words, option labels in order and confirming line.
    bool isSameQuestion(const StartupMenu& other) const;
    // The question to relay to the phone; the confirming line is not relayed.
    ConsoleReplies::Question question(const std::string& folder) const;

    // Everything, ticks and cursor included: whether anything on the menu changed.
    bool operator==(const StartupMenu&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::StartupMenu::Option> {
    std::size_t operator()(const kestrow::StartupMenu::Option& option) const noexcept;
};
template <>
struct std::hash<kestrow::StartupMenu> {
    std::size_t operator()(const kestrow::StartupMenu& menu) const noexcept;
};

// The strict reader of startup menus: a pure function from a screen's plain text to the menu it
// shows, or to nothing when the screen fails any test of the layout (a menu still being drawn
// included; callers read again later). Safe from any thread.
namespace kestrow::StartupQuestionScreen {

struct Reading {
    // None: not a menu.
    std::optional<StartupMenu> menu{};

    static Reading notAMenu() { return {}; }
    static Reading of(StartupMenu menu) { return {std::move(menu)}; }
    bool isMenu() const { return menu.has_value(); }

    bool operator==(const Reading&) const = default;
};

// One line of the options block, its indent and cursor marker taken off.
struct Line {
    bool isCursor = false;
    // Characters before `text`: the leading spaces, and the marker with the spaces after it.
    std::size_t column = 0;
    std::string text{};

    explicit Line(std::string_view line);
};

// A checkbox read from a line's text: "[✔] " or "[ ] " and a label.
struct Box {
    bool ticked = false;
    // Trimmed of tabs and space separators.
    std::string label{};

    // None when the text begins with neither box.
    static std::optional<Box> from(std::string_view text);

    bool operator==(const Box&) const = default;
};

Reading read(std::string_view screen);

// Nothing but white space: a screen being cleared or not drawn yet, which asks nothing.
bool showsNothing(std::string_view screen);

}  // namespace kestrow::StartupQuestionScreen

template <>
struct std::hash<kestrow::StartupQuestionScreen::Reading> {
    std::size_t operator()(const kestrow::StartupQuestionScreen::Reading& reading) const noexcept;
};
