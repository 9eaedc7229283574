#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kestrow {

// nlohmann::json keeps object members in a std::map, so members are always in byte order of
// their names, whatever order they were added in; written out, the same value always gives the
// same bytes. (nlohmann::ordered_json would keep insertion order; it is not used.)
using Json = nlohmann::json;

// Tolerant reading of JSON written by other programs, in three strengths for a member:
// - optional...: absent when the key is missing, null, or holds another JSON type (the record
//   is still read);
// - strict...: absent when the key is missing or null; another type throws JsonError naming the
//   key, so that the whole record fails;
// - required...: like strict, but a missing or null key throws too.
// Integers are JSON numbers with an integral value that fits in 64 signed bits (1.0 is 1, 1.5 is
// no integer); doubles are any JSON number; booleans only true and false. Object and array
// readers answer a pointer into the given value, valid while it lives (null when absent). A
// member of something that is not an object is absent to the optional readers; the strict and
// required readers throw.
namespace json {

struct JsonError : std::runtime_error {
    explicit JsonError(const std::string& message) : std::runtime_error(message) {}
};

// The parsed value, or none when the text is not one complete JSON value (syntax errors,
// trailing garbage, ill-formed UTF-8 inside strings). Never throws.
std::optional<Json> parse(std::string_view text);
// As parse, for the lines of agents' files, where a prompt may hold a stray byte: text that fails
// only for ill-formed UTF-8 or a lone surrogate escape ("\ud800") is read with each such sequence
// as U+FFFD, so the record is kept and every string in it is valid UTF-8.
std::optional<Json> parseMending(std::string_view text);
// As parseMending, keeping of a top-level object only the members named: the rest is read all
// the same, so a text is refused exactly when parseMending refuses it, but never built. A value
// of another type is kept whole. For the lines of which a reader takes a few members.
std::optional<Json> parseMendingMembers(std::string_view text, std::span<const std::string_view> members);
// As parseMendingMembers with `members` and `later` together, but the members named in `later`
// kept only when `wanted`, asked of the other members kept, answers true: the bulky member a
// reader takes from some kinds of line is not built on the others. Both lists name different
// members. A value of another type is kept whole, without asking.
std::optional<Json> parseMendingMembers(std::string_view text, std::span<const std::string_view> members,
                                        std::span<const std::string_view> later,
                                        const std::function<bool(const Json& kept)>& wanted);

// Compact text (no spaces or line breaks), members sorted by name, "/" not escaped. Throws
// JsonError when a string in the value is not valid UTF-8.
std::string compactText(const Json& value);

std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
const Json* optionalObject(const Json& object, std::string_view key);
const Json* optionalArray(const Json& object, std::string_view key);

std::optional<std::string> strictString(const Json& object, std::string_view key);
std::optional<std::int64_t> strictInt(const Json& object, std::string_view key);
std::optional<double> strictDouble(const Json& object, std::string_view key);
std::optional<bool> strictBool(const Json& object, std::string_view key);
const Json* strictObject(const Json& object, std::string_view key);
const Json* strictArray(const Json& object, std::string_view key);

std::string requiredString(const Json& object, std::string_view key);
std::int64_t requiredInt(const Json& object, std::string_view key);
double requiredDouble(const Json& object, std::string_view key);
bool requiredBool(const Json& object, std::string_view key);
const Json& requiredObject(const Json& object, std::string_view key);
const Json& requiredArray(const Json& object, std::string_view key);

// A count: a required integer that is not negative and that T holds; anything else throws.
template <std::integral T>
T requiredCount(const Json& object, std::string_view key) {
    const std::int64_t value = requiredInt(object, key);
    if (value < 0) throw JsonError("\"" + std::string(key) + "\" is negative");
    if (!std::in_range<T>(value)) throw JsonError("\"" + std::string(key) + "\" is out of range");
    return static_cast<T>(value);
}

// The member decoded by `decode` when it is present as an object; absent when the key is
// missing or null; another JSON type throws, as the strict readers do.
template <class T, class Decode>
std::optional<T> strictMember(const Json& object, std::string_view key, Decode decode) {
    if (const Json* member = strictObject(object, key)) return decode(*member);
    return std::nullopt;
}

}  // namespace json

}  // namespace kestrow
