#pragma once

// Readers of the fields tmux answers with, shared by the server's operations and its parsers;
// not part of its interface.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::tmuxanswers {

// An answer's lines, split at line feeds, empty lines dropped.
inline std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            result.push_back(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return result;
}

// A captured screen (capture-pane -p -e) as text a terminal draws it from: its lines begun at the
// left edge one below the other, the blank lines below the last one that shows anything left out
// (so that drawing it scrolls nothing away), and the attributes reset at its end. A line shows
// nothing when it holds only spaces and escape sequences.
inline std::string redrawnScreen(std::string_view captured) {
    const auto showsNothing = [](std::string_view line) {
        for (std::size_t at = 0; at < line.size(); ++at) {
            if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
                at += 2;
                while (at < line.size() && !(line[at] >= 0x40 && line[at] <= 0x7e)) ++at;
            } else if (line[at] != ' ') {
                return false;
            }
        }
        return true;
    };
    std::vector<std::string_view> drawn;
    while (!captured.empty()) {
        const std::size_t end = captured.find('\n');
        drawn.push_back(captured.substr(0, end));
        if (end == std::string_view::npos) break;
        captured.remove_prefix(end + 1);
    }
    while (!drawn.empty() && showsNothing(drawn.back())) drawn.pop_back();
    std::string screen;
    for (std::size_t at = 0; at < drawn.size(); ++at) {
        if (at > 0) screen += "\r\n";
        screen += drawn[at];
    }
    if (!screen.empty()) screen += "\x1b[0m";
    return screen;
}

// A line's fields, split at every tab, empty fields kept.
inline std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    while (true) {
        std::size_t tab = line.find('\t');
        result.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return result;
        }
        line.remove_prefix(tab + 1);
    }
}

// Decimal, an optional sign, one or more digits, nothing else, fitting 32 bits.
inline std::optional<std::int32_t> integer(std::string_view field) {
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : field) {
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// A plain decimal number of seconds, as tmux writes times.
inline std::optional<double> seconds(std::string_view field) {
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
        })) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kestrow::tmuxanswers
