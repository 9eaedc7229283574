#pragma once

#include "KestrowBase/Json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::json {

// How simdjson's on-demand parser took a text.
enum class OnDemandVerdict {
    read,       // the text is JSON and the value is what nlohmann would have read
    tooDeep,    // arrays and objects nest deeper than maximumNesting: no JSON to us
    undecided,  // simdjson declined it (a syntax error, a number it does not read, a lone
                // surrogate…); nlohmann decides, so that what is JSON stays exactly its choice
};

// Reads `text` with simdjson's on-demand parser into `value`, visiting every value so that a
// fault anywhere in the text is found. With `members`, a top-level object keeps only those
// members (the others are checked, never built); a value of another type is kept whole. Every
// string is built as its first `mostStringBytes` at most, at a character's edge.
OnDemandVerdict readOnDemand(std::string_view text, const std::span<const std::string_view>* members, Json& value,
                             std::size_t mostStringBytes = std::string::npos);

// As readOnDemand without members, for a value read whole before inside the text it lies in (a
// member noted by the reading below): inside a declared PaddedText it is read where it lies.
OnDemandVerdict rereadOnDemand(std::string_view value, Json& out, std::size_t mostStringBytes = std::string::npos);

// A member of a top-level object read but not built, and where its value lies in the text: the
// value is an object or an array (a member of another kind is built as it is met, into `built`).
struct UnbuiltMember {
    std::string_view name;  // as the list of members names it
    std::size_t offset = 0;
    std::size_t length = 0;
    std::optional<Json> built;
};

// The value of a member noted by the readings below, moved out of it or read again where it lies
// in `text` (the text the reading noted it in): false when it does not read, which the reading
// of the whole text has already accepted, so that it should never be.
bool builtMember(std::string_view text, UnbuiltMember& member, Json& value, std::size_t mostStringBytes = std::string::npos);

// As readOnDemand with `members`, the members named in `later` read all the same but left out of
// `value`: `unbuilt` says where each lies, the last of a member named twice.
OnDemandVerdict readOnDemand(std::string_view text, std::span<const std::string_view> members,
                             std::span<const std::string_view> later, Json& value, std::vector<UnbuiltMember>& unbuilt,
                             std::size_t mostStringBytes = std::string::npos);

// A member's value as readMembersOnDemand hands it over: a string (cut as every text is) as its
// text, valid for the call, or else built; one of the two is given.
struct MemberValue {
    const std::string_view* text = nullptr;
    Json* built = nullptr;

    // Its string, moved out of it when built; absent when it is not a string.
    std::optional<std::string> takenString();
    bool isNull() const { return built && built->is_null(); }
};

// Takes a member of a top-level object by its place in the list of members.
using MemberHandler = std::function<void(std::size_t member, MemberValue& value)>;

// Asked, as a member named later is met, whether it is built right there (into its `built`)
// rather than noted where it lies: what the members handed over so far tell of the line may show
// that it will be read, which then spares reading its bytes a second time.
using BuildsLaterNow = std::function<bool(std::string_view name)>;

// As readOnDemand with `members` and `later`, every member named in `members` handed to
// `onMember` as it is met, in the text's order (a member named twice twice), where the other
// reads build an object of them: for a reader that decodes its record straight from the
// members. A text that is no object is left undecided.
OnDemandVerdict readMembersOnDemand(std::string_view text, std::span<const std::string_view> members,
                                    std::span<const std::string_view> later, const MemberHandler& onMember,
                                    std::vector<UnbuiltMember>& unbuilt, std::size_t mostStringBytes = std::string::npos,
                                    const BuildsLaterNow& buildsNow = {});

}  // namespace kestrow::json
