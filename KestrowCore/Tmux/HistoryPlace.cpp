#include "KestrowCore/Tmux/HistoryPlace.h"

#include <charconv>

namespace kestrow {

namespace {

std::optional<std::size_t> number(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<HistoryPlace> HistoryPlace::fromAnswer(std::string_view answer) {
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.remove_suffix(1);
    const auto space = answer.find(' ');
    if (space == std::string_view::npos || answer.find(' ', space + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view position = answer.substr(0, space);
    const auto lines = number(answer.substr(space + 1));
    if (!lines) return std::nullopt;
    if (position.empty()) return HistoryPlace{0, *lines};
    const auto back = number(position);
    if (!back || *back > *lines) return std::nullopt;
    return HistoryPlace{*back, *lines};
}

}  // namespace kestrow
