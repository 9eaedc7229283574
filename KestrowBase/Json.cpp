/*
 * Parses JSON text into nlohmann values and reads typed members out of them. A text goes first to
 * the on-demand reader; what that leaves undecided is parsed whole by nlohmann and then reduced to
 * the members asked for. The mending entry points try the text as it stands, and after a failure
 * once more with ill-formed UTF-8 and lone surrogate escapes replaced. The member readers combine
 * two choices: a Kind, which decides whether a value reads as its type, and lenient, strict or
 * required, which decides whether absence or a wrong type gives nothing or throws.
 */
#include "KestrowBase/Json.h"
#include "KestrowBase/JsonCutStrings.h"

#include "KestrowBase/JsonNesting.h"
#include "KestrowBase/JsonOnDemand.h"
#include "KestrowBase/Text.h"
#include "KestrowBase/Utf8Prefix.h"

#include <cmath>
#include <limits>
#include <vector>

namespace kestrow::json {

namespace {

// The member's value, or null when the key is missing or holds JSON null.
const Json* presentMember(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    // Points into the object itself, so the answer holds only while that object lives and the
    // member stays in it.
    return &*found;
}

// Counts brackets outside strings; the text need not be valid JSON, the parser decides that.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    // A flat loop with a counter, so the depth of the text costs no stack here. With a limit of 2,
    // "[[" passes and the third bracket of "[[[" answers true at once.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped unread: the quote in \" does not end the
            // string, while in \\" the second backslash is the skipped one and the quote does end
            // it.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) {
                return true;
            }
            break;
        case ']':
        case '}':
            // A stray closing bracket at depth 0 must not be counted, as the unsigned depth would
            // wrap round to its largest value.
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// Each kind of member: how a value reads as it, and what to call it in an error.
struct StringKind {
    static constexpr const char* name = "a string";
    static std::optional<std::string> read(const Json& value) {
        if (!value.is_string()) return std::nullopt;
        // Copied out, so the result does not depend on the life of the JSON value.
        return value.get_ref<const std::string&>();
    }
};

struct IntKind {
    static constexpr const char* name = "an integer";
    static std::optional<std::int64_t> read(const Json& value) {
        // Must come before the signed test: nlohmann's is_number_integer is true for unsigned
        // numbers too, and a value above the signed maximum would then be converted without the
        // range check.
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            // 9223372036854775807 still reads; 9223372036854775808 gives none instead of turning
            // negative.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(number);
        }
        if (value.is_number_integer()) {
            return value.get<std::int64_t>();
        }
        if (value.is_number_float()) {
            const double number = value.get<double>();
            // 2^63 is exactly representable; everything in [-2^63, 2^63) converts without overflow.
            constexpr double limit = 9223372036854775808.0;
            // So 1.0 and 1e3 read as 1 and 1000, while 1.5 differs from its truncation 1 and gives
            // none. The upper bound is exclusive and the lower inclusive, because -2^63 fits in 64
            // signed bits and 2^63 does not.
            if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
};

struct DoubleKind {
    static constexpr const char* name = "a number";
    static std::optional<double> read(const Json& value) {
        if (!value.is_number()) return std::nullopt;
        // Integers are accepted and converted too; one beyond 2^53 may be rounded to the nearest
        // double.
        return value.get<double>();
    }
};

struct BoolKind {
    static constexpr const char* name = "a boolean";
    static std::optional<bool> read(const Json& value) {
        if (!value.is_boolean()) return std::nullopt;
        return value.get<bool>();
    }
};

struct ObjectKind {
    static constexpr const char* name = "an object";
    static std::optional<const Json*> read(const Json& value) {
        if (!value.is_object()) return std::nullopt;
        // Answers the address of the value given, not a copy, so a large object costs nothing to
        // hand on.
        return &value;
    }
};

struct ArrayKind {
    static constexpr const char* name = "an array";
    static std::optional<const Json*> read(const Json& value) {
        if (!value.is_array()) return std::nullopt;
        return &value;
    }
};

// Absence and a wrong type both come out as nullopt, so a caller cannot tell them apart. The
// decltype only names the Kind's optional type; the read inside it is never run.
template <class Kind>
auto lenient(const Json& object, std::string_view key) -> decltype(Kind::read(object)) {
    const Json* member = presentMember(object, key);
    if (member == nullptr) return std::nullopt;
    return Kind::read(*member);
}

template <class Kind>
auto strict(const Json& object, std::string_view key) -> decltype(Kind::read(object)) {
    // Tested here because presentMember answers null for a non-object as well, which would pass
    // for a missing key.
    if (!object.is_object()) {
        throw JsonError("expected an object holding " + quoted(key));
    }
    const Json* member = presentMember(object, key);
    if (member == nullptr) return std::nullopt;
    auto value = Kind::read(*member);
    // A number the Kind refuses fails here like a wrong type: for IntKind, 1.5 and
    // 9223372036854775808 are both reported as "is not an integer".
    if (!value) {
        throw JsonError(quoted(key) + " is not " + Kind::name);
    }
    return value;
}

// An empty result from strict can only mean a missing or null key, since a value of the wrong type
// has already thrown. The return type is the bare value; for the object and array kinds it is a
// pointer that is never null.
template <class Kind>
auto required(const Json& object, std::string_view key) {
    auto value = strict<Kind>(object, key);
    if (!value) {
        throw JsonError(quoted(key) + " is missing");
    }
    return *std::move(value);
}

// The four hex digits of a "\\uXXXX" escape at `at`, as a number.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    // The length is tested first, so `at` may lie at or past the end of the text, as it can when
    // the caller looks for a second escape.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = text::isAsciiDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every surrogate escape that is not half of a pair written as "\\ufffd". A
// backslash outside a string is no JSON anyway, so every backslash starts an escape.
std::string withoutLoneSurrogates(std::string_view text) {
    std::string mended;
    // Every step below writes as many bytes as it reads (1, 2, 6 or 12), so the result is as long
    // as the text and this one reservation is enough.
    mended.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            mended.push_back(text[at++]);
            continue;
        }
        const std::optional<unsigned> unit = escapedUnit(text, at);
        if (unit && isHighSurrogate(*unit)) {
            const std::optional<unsigned> low = escapedUnit(text, at + 6);
            const std::size_t length = low && isLowSurrogate(*low) ? 12 : 6;
            mended += length == 12 ? std::string(text.substr(at, 12)) : std::string("\\ufffd");
            at += length;
        } else if (unit && isLowSurrogate(*unit)) {
            mended += "\\ufffd";
            at += 6;
        } else {
            mended.append(text.substr(at, 2));
            at += 2;
        }
    }
    return mended;
}

// nlohmann's reading, which decides whatever simdjson declines.
std::optional<Json> parseByNlohmann(std::string_view text) {
    // Counted before parsing, as the parser would build the nested value first, and cutStrings
    // recurses once for each level of it.
    if (nestsDeeperThan(text, maximumNesting)) {
        return std::nullopt;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, nlohmann reports a syntax error as a discarded value, which must not
    // reach callers as if it were JSON.
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// Every string of the value cut to its first `most` bytes, at a character's edge.
void cutStrings(Json& value, std::size_t most) {
    if (most == std::string::npos) return;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        text.resize(text::utf8Prefix(text, most).size());
    } else if (value.is_structured()) {
        // Iterating an object gives its member values, so names are never cut.
        for (Json& element : value) cutStrings(element, most);
    }
}

// The members named later, and whether they are kept, asked of the members kept before them.
struct LaterMembers {
    // Both members refer to what the caller holds, so this must not outlive the call it is made
    // for.
    std::span<const std::string_view> names;
    const std::function<bool(const Json& kept)>& wanted;
};

// Of nlohmann's whole reading of an object, the members named.
void keepMembers(Json& decided, std::span<const std::string_view> members, Json& kept) {
    for (const std::string_view key : members) {
        // A member named twice is kept once: moving it out again would keep an emptied value.
        if (kept.contains(key)) continue;
        // Moves the value out, leaving `decided` with an emptied member. A second call with other
        // names can still draw on the same `decided`; names not found are passed over.
        if (const auto found = decided.find(key); found != decided.end()) kept[std::string(key)] = std::move(*found);
    }
}

// The members noted by the on-demand reading built into `value`; false when one does not read,
// which the reading of the whole line has already accepted, so that it should never be.
bool buildUnbuilt(std::string_view text, std::vector<UnbuiltMember>& unbuilt, std::size_t most, Json& value) {
    for (UnbuiltMember& member : unbuilt) {
        Json built;
        // `text` must be the very text given to readOnDemand, because a noted member is found
        // again by its offset and length in it.
        if (!builtMember(text, member, built, most)) return false;
        value[std::string(member.name)] = std::move(built);
    }
    return true;
}

std::optional<Json> parseKeepingLater(std::string_view text, std::span<const std::string_view> members,
                                      const LaterMembers& later, std::size_t most) {
    Json value;
    std::vector<UnbuiltMember> unbuilt;
    switch (readOnDemand(text, members, later.names, value, unbuilt, most)) {
    case OnDemandVerdict::read:
        // `wanted` sees the value before a later member is added. It is not asked when the text
        // held none of them, nor for a value that is no object.
        if (!value.is_object() || unbuilt.empty() || !later.wanted(value)) return value;
        if (buildUnbuilt(text, unbuilt, most, value)) return value;
        // A failed build may leave `value` half filled; it is dropped and the text is read again
        // below.
        break;
    // nlohmann's path holds to the same maximumNesting, so a second reading could not accept the
    // text.
    case OnDemandVerdict::tooDeep:
        return std::nullopt;
    case OnDemandVerdict::undecided:
        break;
    }
    std::optional<Json> decided = parseByNlohmann(text);
    if (!decided || !decided->is_object()) return decided;
    Json kept = Json::object();
    keepMembers(*decided, members, kept);
    // After a failed build above, this asks `wanted` a second time for the same text, so its
    // answer should rest on `kept` alone.
    if (later.wanted(kept)) keepMembers(*decided, later.names, kept);
    cutStrings(kept, most);
    return kept;
}

// A null `members` builds the value whole, whereas an empty list keeps nothing of an object and
// gives {}. With `later` given, `members` must not be null, as it is dereferenced.
std::optional<Json> parseKeeping(std::string_view text, const std::span<const std::string_view>* members,
                                 const LaterMembers* later = nullptr, std::size_t most = std::string::npos) {
    if (later) return parseKeepingLater(text, *members, *later, most);
    Json value;
    switch (readOnDemand(text, members, value, most)) {
    case OnDemandVerdict::read:
        return value;
    case OnDemandVerdict::tooDeep:
        return std::nullopt;
    case OnDemandVerdict::undecided:
        break;
    }
    std::optional<Json> decided = parseByNlohmann(text);
    if (decided) cutStrings(*decided, most);
    if (!members || !decided || !decided->is_object()) return decided;
    Json kept = Json::object();
    keepMembers(*decided, *members, kept);
    return kept;
}

std::optional<Json> parseMendingKeeping(std::string_view text, const std::span<const std::string_view>* members,
                                        const LaterMembers* later = nullptr, std::size_t most = std::string::npos) {
    // Text that reads as it stands is never copied or changed; the mending is paid for only after
    // a failure.
    if (std::optional<Json> value = parseKeeping(text, members, later, most)) return value;
    const std::string mended = withoutLoneSurrogates(text::validUtf8(text));
    // Nothing was replaced, so the failure has another cause and parsing the same bytes again
    // would only repeat it.
    if (mended == text) return std::nullopt;
    return parseKeeping(mended, members, later, most);
}

}  // namespace

std::optional<Json> parse(std::string_view text) { return parseKeeping(text, nullptr); }

std::optional<Json> parseMending(std::string_view text) { return parseMendingKeeping(text, nullptr); }

std::optional<Json> parseMendingMembers(std::string_view text, std::span<const std::string_view> members) {
    return parseMendingKeeping(text, &members);
}

std::optional<Json> parseMendingMembers(std::string_view text, std::span<const std::string_view> members,
                                        std::span<const std::string_view> later,
                                        const std::function<bool(const Json& kept)>& wanted) {
    // Refers to the caller's names and function without copying them, which is enough as it is
    // used only within this call.
    const LaterMembers chosen{.names = later, .wanted = wanted};
    return parseMendingKeeping(text, &members, &chosen);
}

std::optional<Json> parseMendingMembersCut(std::string_view text, std::span<const std::string_view> members,
                                           std::size_t mostStringBytes) {
    return parseMendingKeeping(text, &members, nullptr, mostStringBytes);
}

std::optional<Json> parseMendingMembersCut(std::string_view text, std::span<const std::string_view> members,
                                           std::span<const std::string_view> later,
                                           const std::function<bool(const Json& kept)>& wanted,
                                           std::size_t mostStringBytes) {
    const LaterMembers chosen{.names = later, .wanted = wanted};
    return parseMendingKeeping(text, &members, &chosen, mostStringBytes);
}

std::string compactText(const Json& value) {
    try {
        // The indent of -1 puts everything on one line, and with ensure_ascii off non-ASCII
        // characters are written as they are. The strict handler makes ill-formed UTF-8 throw,
        // which is passed on as this namespace's own error.
        return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        throw JsonError("a JSON string is not valid UTF-8");
    }
}

std::optional<std::string> optionalString(const Json& o, std::string_view key) { return lenient<StringKind>(o, key); }
std::optional<std::int64_t> optionalInt(const Json& o, std::string_view key) { return lenient<IntKind>(o, key); }
std::optional<double> optionalDouble(const Json& o, std::string_view key) { return lenient<DoubleKind>(o, key); }
std::optional<bool> optionalBool(const Json& o, std::string_view key) { return lenient<BoolKind>(o, key); }
// value_or flattens the optional pointer, so null stands for a missing key, a null member and
// another type alike.
const Json* optionalObject(const Json& o, std::string_view key) { return lenient<ObjectKind>(o, key).value_or(nullptr); }
const Json* optionalArray(const Json& o, std::string_view key) { return lenient<ArrayKind>(o, key).value_or(nullptr); }

std::optional<std::string> strictString(const Json& o, std::string_view key) { return strict<StringKind>(o, key); }
std::optional<std::int64_t> strictInt(const Json& o, std::string_view key) { return strict<IntKind>(o, key); }
std::optional<double> strictDouble(const Json& o, std::string_view key) { return strict<DoubleKind>(o, key); }
std::optional<bool> strictBool(const Json& o, std::string_view key) { return strict<BoolKind>(o, key); }
// Null here means only a missing or null member, as another type has thrown.
const Json* strictObject(const Json& o, std::string_view key) { return strict<ObjectKind>(o, key).value_or(nullptr); }
const Json* strictArray(const Json& o, std::string_view key) { return strict<ArrayKind>(o, key).value_or(nullptr); }

std::string requiredString(const Json& o, std::string_view key) { return required<StringKind>(o, key); }
std::int64_t requiredInt(const Json& o, std::string_view key) { return required<IntKind>(o, key); }
double requiredDouble(const Json& o, std::string_view key) { return required<DoubleKind>(o, key); }
bool requiredBool(const Json& o, std::string_view key) { return required<BoolKind>(o, key); }
// The dereference holds because `required` throws before it could answer a null pointer. The
// reference points into `o`, so a temporary passed as `o` must not be gone before the result is
// used.
const Json& requiredObject(const Json& o, std::string_view key) { return *required<ObjectKind>(o, key); }
const Json& requiredArray(const Json& o, std::string_view key) { return *required<ArrayKind>(o, key); }

}  // namespace kestrow::json
