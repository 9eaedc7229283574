#include "KestrowBase/JsonOnDemand.h"

#include "KestrowBase/JsonNesting.h"
#include "KestrowBase/JsonPaddedText.h"
#include "KestrowBase/Utf8Prefix.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrow::json {

namespace {

namespace od = simdjson::ondemand;

enum class Step { done, tooDeep, declined };

static_assert(PaddedText::paddingBytes >= simdjson::SIMDJSON_PADDING);

// A parser and its padded copy of the text kept by each thread, as both grow to the largest text
// read; past this they are let go, so that one huge text does not hold its memory for good.
constexpr std::size_t mostKeptCapacity = 16 * 1024 * 1024;

// The text is UTF-8 (simdjson checks the whole of it), but an escape makes bytes of its own; a
// surrogate's would begin with 0xED, so only a string holding that byte is checked again.
bool isUtf8(std::string_view text) {
    if (std::memchr(text.data(), 0xED, text.size()) == nullptr) return true;
    return simdjson::validate_utf8(text.data(), text.size());
}

// As isUtf8 for a string's value read from `token` (its quotes, then maybe spaces): every escape
// is shorter than the text it stands in, so a value as long as the token's body holds none and
// is the text's own bytes, which simdjson has checked.
bool isUtf8(std::string_view value, std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return (token.size() >= 2 && value.size() == token.size() - 2) || isUtf8(value);
}

// A string longer than this is read from its text as it stands in the line, not through the
// parser, which would first copy the whole of it, unescaped, into a buffer of its own: a prompt
// of a pasted log would cost that much again beside its line, also where it is only checked.
constexpr std::size_t rawStringFrom = 64 * 1024;

std::optional<unsigned> hexUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

void appendUtf8(std::string& out, unsigned point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// The escape at `at` (its backslash) of a string's text: the character it stands for, appended to
// `out` when given, and where the text goes on; none for an escape that is no JSON, or a
// surrogate that is not half of a pair (which the parser declines too).
std::optional<std::size_t> unescapeAt(std::string_view body, std::size_t at, std::string* out) {
    if (at + 1 >= body.size()) return std::nullopt;
    char plain = 0;
    switch (body[at + 1]) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
        std::optional<unsigned> unit = hexUnit(body, at + 2);
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
        std::size_t next = at + 6;
        unsigned point = *unit;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (next + 1 >= body.size() || body[next] != '\\' || body[next + 1] != 'u') return std::nullopt;
            const std::optional<unsigned> low = hexUnit(body, next + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
            next += 6;
        }
        if (out) appendUtf8(*out, point);
        return next;
    }
    default:
        return std::nullopt;
    }
    if (out) out->push_back(plain);
    return at + 2;
}

// A long string's value from its token (quotes, then maybe spaces, included), checked whole and
// built into `out` (when given) as its first `most` bytes at most, at a character's edge. The
// parser has checked already that the text is UTF-8 with no control character in a string.
bool readRawString(std::string_view token, Json* out, std::size_t most) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
        token.remove_suffix(1);
    }
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    const std::string_view body = token.substr(1, token.size() - 2);
    std::string value;
    // A character more than is kept, so that the cut falls where it would in the whole value.
    const std::size_t wanted = most == std::string::npos ? most : most + 4;
    const auto building = [&] { return out && value.size() < wanted; };
    std::size_t at = 0;
    while (at < body.size()) {
        const void* found = std::memchr(body.data() + at, '\\', body.size() - at);
        const std::size_t slash = found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : body.size();
        if (building()) value.append(body.substr(at, std::min(slash - at, wanted - value.size())));
        if (slash == body.size()) break;
        const std::optional<std::size_t> next = unescapeAt(body, slash, building() ? &value : nullptr);
        if (!next) return false;
        at = *next;
    }
    if (out) *out = std::string(text::utf8Prefix(value, most));
    return true;
}

// The digits of a number's mantissa from its first non-zero one on (the point, the sign and the
// exponent left out).
std::size_t significantDigits(std::string_view number) {
    std::size_t count = 0;
    for (const char c : number) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') ++count;
        else if (c == '0' && count > 0) ++count;
    }
    return count;
}

// A double read from the number's own text, correctly rounded (as strtod, and so nlohmann, reads
// it); none when it is out of range, which nlohmann then decides.
std::optional<double> convertedDouble(std::string_view token) {
    const std::string_view number = token.substr(0, token.find_first_not_of("0123456789+-.eE"));
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// simdjson's get_double takes its fast path on a mantissa gathered into 64 bits, which more
// than 19 significant digits overflow. It is meant to take its exact path then, but for a number
// below one (0.… or -0.…) it decides by where the first non-zero digit stands, not by how many
// digits follow, and converts the wrapped mantissa: 0.22222222222222222222 reads 0.0377…. Such
// numbers are converted here from their text; get_double has checked their grammar first.
std::optional<double> readDouble(od::value& value, std::string_view token) {
    double number = 0;
    if (value.get_double().get(number)) return std::nullopt;
    if (significantDigits(token) <= 19) return number;
    return convertedDouble(token);
}

// A number as nlohmann keeps it: a token without fraction or exponent is an integer, unsigned
// unless it has a sign; an integer beyond 64 bits is declined (nlohmann makes a double of it).
Step readNumber(od::value& value, Json* out) {
    const std::string_view token = value.raw_json_token();
    if (token.find_first_of(".eE") != std::string_view::npos) {
        const std::optional<double> number = readDouble(value, token);
        if (!number) return Step::declined;
        if (out) *out = *number;
    } else if (token.starts_with('-')) {
        std::int64_t number = 0;
        if (value.get_int64().get(number)) return Step::declined;
        if (out) *out = number;
    } else {
        std::uint64_t number = 0;
        if (value.get_uint64().get(number)) return Step::declined;
        if (out) *out = number;
    }
    return Step::done;
}

// Visits the value whole, building it into `out` when `out` is given, every string as its first
// `most` bytes at most (at a character's edge). `depth` counts the arrays and objects around it.
Step walk(od::value value, Json* out, std::size_t depth, std::size_t most) {
    od::json_type type{};
    if (value.type().get(type)) return Step::declined;
    switch (type) {
    case od::json_type::object: {
        if (depth + 1 > maximumNesting) return Step::tooDeep;
        od::object object;
        if (value.get_object().get(object)) return Step::declined;
        if (out) *out = Json::object();
        for (auto element : object) {
            od::field field;
            std::string_view key;
            if (std::move(element).get(field) || field.unescaped_key().get(key) || !isUtf8(key)) return Step::declined;
            if (out) {
                Json member;
                if (const Step step = walk(field.value(), &member, depth + 1, most); step != Step::done) return step;
                (*out)[std::string(key)] = std::move(member);  // a repeated key: the last one counts
            } else if (const Step step = walk(field.value(), nullptr, depth + 1, most); step != Step::done) {
                return step;
            }
        }
        return Step::done;
    }
    case od::json_type::array: {
        if (depth + 1 > maximumNesting) return Step::tooDeep;
        od::array array;
        if (value.get_array().get(array)) return Step::declined;
        if (out) *out = Json::array();
        for (auto element : array) {
            od::value item;
            if (std::move(element).get(item)) return Step::declined;
            if (out) {
                Json built;
                if (const Step step = walk(item, &built, depth + 1, most); step != Step::done) return step;
                out->push_back(std::move(built));
            } else if (const Step step = walk(item, nullptr, depth + 1, most); step != Step::done) {
                return step;
            }
        }
        return Step::done;
    }
    case od::json_type::string: {
        const std::string_view token = value.raw_json_token();
        if (token.size() > rawStringFrom) return readRawString(token, out, most) ? Step::done : Step::declined;
        std::string_view text;
        if (value.get_string().get(text) || !isUtf8(text, token)) return Step::declined;
        if (out) *out = std::string(text::utf8Prefix(text, most));
        return Step::done;
    }
    case od::json_type::number:
        return readNumber(value, out);
    case od::json_type::boolean: {
        bool truth = false;
        if (value.get_bool().get(truth)) return Step::declined;
        if (out) *out = truth;
        return Step::done;
    }
    case od::json_type::null: {
        bool isNull = false;
        if (value.is_null().get(isNull) || !isNull) return Step::declined;
        if (out) *out = nullptr;
        return Step::done;
    }
    }
    return Step::declined;
}

// The entry of `names` that is `key`, or none.
const std::string_view* named(std::span<const std::string_view> names, std::string_view key) {
    const auto found = std::find(names.begin(), names.end(), key);
    return found == names.end() ? nullptr : &*found;
}

// Where the members named later are noted as they are met, with the text they are read from.
struct LaterMembers {
    std::span<const std::string_view> names;
    std::vector<UnbuiltMember>& unbuilt;
    od::document& document;
    const char* text;
    std::size_t most;
    const BuildsLaterNow* buildsNow = nullptr;

    // Walks a member named later: an object or an array is checked and noted where it lies, any
    // other value built, and one that `buildsNow` asks for too.
    Step walkNoting(std::string_view name, od::value value) {
        od::json_type type{};
        if (value.type().get(type)) return Step::declined;
        UnbuiltMember member{.name = name, .offset = 0, .length = 0, .built = std::nullopt};
        if ((type == od::json_type::object || type == od::json_type::array) && !(buildsNow && (*buildsNow)(name))) {
            const std::string_view first = value.raw_json_token();
            if (const Step step = walk(value, nullptr, 1, most); step != Step::done) return step;
            const char* end = nullptr;
            // After the value comes at least the object's closing brace.
            if (document.current_location().get(end)) return Step::declined;
            member.offset = static_cast<std::size_t>(first.data() - text);
            member.length = static_cast<std::size_t>(end - first.data());
        } else {
            member.built.emplace();
            if (const Step step = walk(value, &*member.built, 1, most); step != Step::done) return step;
        }
        // A member named twice: the last one counts.
        std::erase_if(unbuilt, [&](const UnbuiltMember& each) { return each.name == name; });
        unbuilt.push_back(std::move(member));
        return Step::done;
    }
};

// Hands the member at `index` to `onMember`: a string as its text, with no value built for it,
// unless it is one of the long ones read from the line as they stand; anything else built.
Step handOver(od::value value, std::size_t index, std::size_t most, const MemberHandler& onMember) {
    od::json_type type{};
    if (value.type().get(type)) return Step::declined;
    if (type == od::json_type::string) {
        if (const std::string_view token = value.raw_json_token(); token.size() <= rawStringFrom) {
            std::string_view text;
            if (value.get_string().get(text) || !isUtf8(text, token)) return Step::declined;
            const std::string_view cut = text::utf8Prefix(text, most);
            MemberValue handed{.text = &cut, .built = nullptr};
            onMember(index, handed);
            return Step::done;
        }
    }
    Json built;
    if (const Step step = walk(value, &built, 1, most); step != Step::done) return step;
    MemberValue handed{.text = nullptr, .built = &built};
    onMember(index, handed);
    return Step::done;
}

// A top-level object with only the named members built; with `later`, its members are noted.
// With `onMember`, each named member is handed to it as it is met instead of kept in `out`.
Step walkMembers(od::value value, std::span<const std::string_view> members, LaterMembers* later, std::size_t most,
                 Json& out, const MemberHandler* onMember = nullptr) {
    od::object object;
    if (value.get_object().get(object)) return Step::declined;
    if (!onMember) out = Json::object();
    for (auto element : object) {
        od::field field;
        std::string_view key;
        if (std::move(element).get(field) || field.unescaped_key().get(key) || !isUtf8(key)) return Step::declined;
        if (const std::string_view* name = later ? named(later->names, key) : nullptr) {
            if (const Step step = later->walkNoting(*name, field.value()); step != Step::done) return step;
            continue;
        }
        const std::string_view* name = named(members, key);
        if (name && onMember) {
            const auto index = static_cast<std::size_t>(name - members.data());
            if (const Step step = handOver(field.value(), index, most, *onMember); step != Step::done) return step;
            continue;
        }
        Json member;
        if (const Step step = walk(field.value(), name ? &member : nullptr, 1, most); step != Step::done) return step;
        if (name) out[std::string(key)] = std::move(member);
    }
    return Step::done;
}

struct ThreadParser {
    od::parser parser;
    // Grown to the longest text read and never cleared: every line is copied over it, so that
    // growing it again for a long line after a short one does not write its bytes twice.
    std::unique_ptr<char[]> padded;
    std::size_t capacity = 0;

    // The text copied with the padding simdjson reads past its end. The padding is zeroed each time:
    // reading an unfinished text, simdjson looks at the byte after it, and a quote left there by a
    // longer text read before would start a string that runs on past the buffer.
    const char* pad(std::string_view text) {
        if (text.size() + simdjson::SIMDJSON_PADDING > capacity) {
            capacity = std::max(text.size() + simdjson::SIMDJSON_PADDING, 2 * capacity);
            padded = std::make_unique_for_overwrite<char[]>(capacity);
        }
        if (!text.empty()) std::memcpy(padded.get(), text.data(), text.size());  // an empty view may hold no pointer
        std::memset(padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return padded.get();
    }

    void trim() {
        if (capacity > mostKeptCapacity) {
            padded.reset();
            capacity = 0;
        }
        if (parser.capacity() > mostKeptCapacity) parser = od::parser();
    }
};

OnDemandVerdict verdictOf(Step step) {
    switch (step) {
    case Step::done:
        return OnDemandVerdict::read;
    case Step::tooDeep:
        return OnDemandVerdict::tooDeep;
    case Step::declined:
        break;
    }
    return OnDemandVerdict::undecided;
}

// The members to keep of a top-level object, and those to note for later.
struct MemberChoice {
    bool keepsMembers = true;  // otherwise a top-level object is built whole too
    std::span<const std::string_view> members;
    std::span<const std::string_view> later;
    std::vector<UnbuiltMember>* unbuilt = nullptr;
    std::size_t mostStringBytes = std::string::npos;
    const MemberHandler* onMember = nullptr;  // takes the members instead of the value
    const BuildsLaterNow* buildsNow = nullptr;
};

OnDemandVerdict readPadded(od::parser& parser, const char* text, std::size_t length, std::size_t allocated,
                           const MemberChoice* choice, Json& value) {
    od::document document;
    if (parser.iterate(text, length, allocated).get(document)) return OnDemandVerdict::undecided;
    od::json_type type{};
    // A lone number, string or literal is rare in what we read: nlohmann takes those.
    if (document.type().get(type) || (type != od::json_type::object && type != od::json_type::array)) {
        return OnDemandVerdict::undecided;
    }
    od::value root;
    if (document.get_value().get(root)) return OnDemandVerdict::undecided;
    Step step = Step::done;
    const std::size_t most = choice ? choice->mostStringBytes : std::string::npos;
    if (choice && choice->keepsMembers && type == od::json_type::object) {
        std::optional<LaterMembers> later;
        if (choice->unbuilt) {
            later.emplace(LaterMembers{choice->later, *choice->unbuilt, document, text, most, choice->buildsNow});
        }
        step = walkMembers(root, choice->members, later ? &*later : nullptr, most, value, choice->onMember);
    } else if (choice && choice->onMember) {
        return OnDemandVerdict::undecided;  // no object to hand the members of
    } else {
        step = walk(root, &value, 0, most);
    }
    if (step != Step::done) return verdictOf(step);
    // Anything after the value (a second value, a stray bracket) is no JSON text.
    if (!document.current_location().error()) return OnDemandVerdict::undecided;
    return OnDemandVerdict::read;
}

thread_local std::string_view declaredPadded;

// How many bytes from the start of `text` may be read when it lies inside the padded text declared
// on this thread and may be parsed where it lies: it ends where that text ends (zeros follow), or
// it is a value read whole before (the parser then never looks past its end); none otherwise.
std::optional<std::size_t> readableInPlace(std::string_view text, bool wasReadWhole) {
    const std::string_view region = declaredPadded;
    if (region.empty() || text.empty()) return std::nullopt;
    const auto at = [](const char* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); };
    const std::uintptr_t start = at(text.data()), end = start + text.size();
    const std::uintptr_t regionStart = at(region.data()), regionEnd = regionStart + region.size();
    if (start < regionStart || end > regionEnd || (end != regionEnd && !wasReadWhole)) return std::nullopt;
    return regionEnd + PaddedText::paddingBytes - start;
}

OnDemandVerdict readChoosing(std::string_view text, const MemberChoice* choice, Json& value, bool wasReadWhole = false) {
    thread_local ThreadParser reader;
    OnDemandVerdict verdict = OnDemandVerdict::undecided;
    if (const std::optional<std::size_t> readable = readableInPlace(text, wasReadWhole)) {
        verdict = readPadded(reader.parser, text.data(), text.size(), *readable, choice, value);
    } else {
        const char* padded = reader.pad(text);
        verdict = readPadded(reader.parser, padded, text.size(), text.size() + simdjson::SIMDJSON_PADDING, choice, value);
    }
    reader.trim();
    return verdict;
}

}  // namespace

OnDemandVerdict readOnDemand(std::string_view text, const std::span<const std::string_view>* members, Json& value,
                             std::size_t mostStringBytes) {
    const MemberChoice choice{.keepsMembers = members != nullptr,
                              .members = members ? *members : std::span<const std::string_view>{},
                              .later = {},
                              .unbuilt = nullptr,
                              .mostStringBytes = mostStringBytes};
    return readChoosing(text, &choice, value);
}

OnDemandVerdict rereadOnDemand(std::string_view value, Json& out, std::size_t mostStringBytes) {
    const MemberChoice choice{.keepsMembers = false, .members = {}, .later = {}, .unbuilt = nullptr,
                              .mostStringBytes = mostStringBytes};
    return readChoosing(value, &choice, out, true);
}

std::optional<std::string> MemberValue::takenString() {
    if (text) return std::string(*text);
    if (built->is_string()) return std::move(built->get_ref<std::string&>());
    return std::nullopt;
}

bool builtMember(std::string_view text, UnbuiltMember& member, Json& value, std::size_t mostStringBytes) {
    if (member.built) {
        value = std::move(*member.built);
        return true;
    }
    return rereadOnDemand(text.substr(member.offset, member.length), value, mostStringBytes) == OnDemandVerdict::read;
}

PaddedText::PaddedText(std::string_view text) : previous_(std::exchange(declaredPadded, text)) {}

PaddedText::~PaddedText() { declaredPadded = previous_; }

std::string_view PaddedText::current() { return declaredPadded; }

OnDemandVerdict readOnDemand(std::string_view text, std::span<const std::string_view> members,
                             std::span<const std::string_view> later, Json& value, std::vector<UnbuiltMember>& unbuilt,
                             std::size_t mostStringBytes) {
    unbuilt.clear();
    const MemberChoice choice{
        .keepsMembers = true, .members = members, .later = later, .unbuilt = &unbuilt, .mostStringBytes = mostStringBytes};
    return readChoosing(text, &choice, value);
}

OnDemandVerdict readMembersOnDemand(std::string_view text, std::span<const std::string_view> members,
                                    std::span<const std::string_view> later, const MemberHandler& onMember,
                                    std::vector<UnbuiltMember>& unbuilt, std::size_t mostStringBytes,
                                    const BuildsLaterNow& buildsNow) {
    unbuilt.clear();
    const MemberChoice choice{.keepsMembers = true,
                              .members = members,
                              .later = later,
                              .unbuilt = &unbuilt,
                              .mostStringBytes = mostStringBytes,
                              .onMember = &onMember,
                              .buildsNow = buildsNow ? &buildsNow : nullptr};
    Json unused;
    return readChoosing(text, &choice, unused);
}

}  // namespace kestrow::json
