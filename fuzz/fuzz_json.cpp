// The JSON reader and the JSON Lines splitting every transcript goes through. simdjson reads
// what it can, nlohmann the rest: the two must answer as nlohmann alone does.

#include "fuzz/FuzzInput.h"
#include "fuzz/JsonSameKinds.h"
#include "KestrowBase/JsonNesting.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace kestrow;

namespace {

using fuzzing::sameKinds;

// Brackets outside strings, deepest: a text deeper than the bound is no JSON to us, whatever
// nlohmann says.
std::size_t nestingOf(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// simdjson's reading answers what nlohmann's alone would, to the type and the bits of every
// number.
void checkAgainstNlohmann(std::string_view text) {
    const std::optional<Json> value = json::parse(text);
    if (nestingOf(text) > json::maximumNesting) {
        if (value) std::abort();
        return;
    }
    const Json reference = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.has_value() == reference.is_discarded()) std::abort();
    if (value && !sameKinds(*value, reference)) std::abort();
}

// Every stretch of the text that could be a number, read alone in an array (a lone number is
// nlohmann's, in an array it is simdjson's): what is a number reads as nlohmann reads it, to the
// bit. The fuzzer reaches long mantissas and exponents far more often this way than in whole
// documents.
void checkEveryNumber(std::string_view text) {
    constexpr std::string_view numberBytes = "0123456789+-.eE";
    constexpr std::size_t mostNumbers = 64;
    std::size_t checked = 0;
    for (std::size_t start = text.find_first_of(numberBytes); start != std::string_view::npos && checked < mostNumbers;
         start = text.find_first_of(numberBytes, start)) {
        const std::size_t end = std::min(text.find_first_not_of(numberBytes, start), text.size());
        checkAgainstNlohmann("[" + std::string(text.substr(start, end - start)) + "]");
        ++checked;
        start = end;
    }
}

// Members named for later are the members read together, less those the reader did not ask
// for: here "message", asked for when "a" was kept.
void checkLaterMembers(std::string_view text, const Json& kept) {
    static constexpr std::array<std::string_view, 2> members{"type", "a"};
    static constexpr std::array<std::string_view, 1> later{"message"};
    const auto wanted = [](const Json& keptFirst) {
        if (keptFirst.contains("message")) std::abort();
        return keptFirst.contains("a");
    };
    const std::optional<Json> value = json::parseMendingMembers(text, members, later, wanted);
    if (!value) std::abort();
    Json expected = kept;
    if (kept.is_object() && !kept.contains("a")) expected.erase("message");
    if (!sameKinds(*value, expected)) std::abort();
}

// Keeping members is the whole reading, filtered.
void checkMembers(std::string_view text) {
    static constexpr std::array<std::string_view, 3> members{"type", "a", "message"};
    // A list that names a member twice keeps what naming it once keeps.
    static constexpr std::array<std::string_view, 4> twice{"type", "a", "message", "type"};
    const std::optional<Json> kept = json::parseMendingMembers(text, members);
    const std::optional<Json> keptOfTwice = json::parseMendingMembers(text, twice);
    if (kept.has_value() != keptOfTwice.has_value() || (kept && !sameKinds(*kept, *keptOfTwice))) std::abort();
    std::optional<Json> whole = json::parseMending(text);
    if (kept.has_value() != whole.has_value()) std::abort();
    if (!whole) return;
    if (whole->is_object()) {
        Json filtered = Json::object();
        for (const auto key : members) {
            if (const auto found = whole->find(key); found != whole->end()) filtered[std::string(key)] = *found;
        }
        whole = std::move(filtered);
    }
    if (!sameKinds(*kept, *whole)) std::abort();
    checkLaterMembers(text, *kept);
}

// JSON text has no signed zero integer: "-0" reads as a signed 0, which is written "0" and reads
// back unsigned. The same value, so the round trip is compared with such zeros taken as written.
Json asWritten(Json value) {
    if (value.is_structured()) {
        for (auto& member : value) member = asWritten(std::move(member));
    } else if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() == 0) {
        value = 0u;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkAgainstNlohmann(text);
    checkEveryNumber(text);
    checkMembers(text);
    // Read right after the whole, a prefix meets the whole's bytes left past its end.
    checkAgainstNlohmann(text.substr(0, size / 2));
    if (const auto value = json::parse(text)) {
        try {
            // What we write back reads back the same.
            const auto again = json::parse(json::compactText(*value));
            if (!again || !sameKinds(*again, asWritten(*value))) {
                std::abort();
            }
        } catch (const json::JsonError&) {
            // A string that is not valid UTF-8 is refused, not written.
        }
        // The accessors answer or throw JsonError: both are answers.
        const auto answer = [](auto&& read) {
            try {
                (void)read();
            } catch (const json::JsonError&) {
            }
        };
        answer([&] { return json::optionalString(*value, "type"); });
        answer([&] { return json::optionalInt(*value, "a"); });
        answer([&] { return json::optionalDouble(*value, "b"); });
        answer([&] { return json::optionalBool(*value, "c"); });
        answer([&] { return json::optionalObject(*value, "d"); });
        answer([&] { return json::optionalArray(*value, "e"); });
        answer([&] { return json::strictString(*value, "f"); });
        answer([&] { return json::strictInt(*value, "g"); });
    }
    const std::span<const std::uint8_t> bytes(data, size);
    const auto lines = splitLines(bytes);
    std::vector<Bytes> appended;
    for (std::size_t cut = 0; cut < size; cut += 1 + size / 3) {
        appendLines(bytes.subspan(cut, std::min<std::size_t>(size - cut, 1 + size / 3)), appended);
    }
    for (const auto& line : lines) {
        (void)json::parse(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
    }
    return 0;
}
