#include "KestrowProviders/ClaudeCode/PublishedArtifacts.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/ArtifactLink.h"

#include <cstring>

namespace kestrow {

ClaudeToolUseResult ClaudeToolUseResult::fromJson(const Json& value) {
    ClaudeToolUseResult result;
    if (!value.is_object()) return result;
    result.url = json::optionalString(value, "url");
    result.title = json::optionalString(value, "title");
    result.updated = json::optionalBool(value, "updated");
    result.isCreatedFromType = json::optionalBool(value, "created_from_type").value_or(false);
    result.isOpened = json::optionalBool(value, "opened").value_or(false);
    return result;
}

std::optional<PublishedArtifact> ClaudeToolUseResult::page(std::optional<Date> at) const {
    const bool reportsPage = isOpened || updated.has_value() || isCreatedFromType;
    if (!reportsPage || !url) return std::nullopt;
    auto address = ArtifactLink::page(*url);
    if (!address) return std::nullopt;
    std::string shownTitle = title ? text::trimmed(*title) : std::string();
    if (shownTitle.empty()) shownTitle = untitledPage;
    return PublishedArtifact{.url = std::move(*address), .title = std::move(shownTitle), .publishedAt = at, .opened = isOpened};
}

bool ClaudeArtifactCalls::mayName(std::string_view line) {
    // Looked for in every assistant line of a transcript, which is most of its bytes: memchr
    // runs to the capital that starts the tool's name, rare in the text around it, many bytes a
    // step; only there is the whole call compared. (memmem goes by pairs of bytes, and a plain
    // find stops at each quote the line holds.)
    static constexpr std::string_view call = R"("name":"Artifact")";
    static constexpr std::size_t capital = call.find('A');
    const char* const end = line.data() + line.size();
    if (line.size() < call.size()) return false;
    for (const char* from = line.data() + capital; from < end;) {
        const auto* found = static_cast<const char*>(std::memchr(from, 'A', static_cast<std::size_t>(end - from)));
        if (found == nullptr) return false;
        const char* start = found - capital;
        if (static_cast<std::size_t>(end - start) < call.size()) return false;
        if (std::memcmp(start, call.data(), call.size()) == 0) return true;
        from = found + 1;
    }
    return false;
}

namespace {

// A block counts as a publishing call of the artifact tool when its input does not say
// otherwise: no action or "publish", and not an asset upload.
bool isPublishingCall(const Json& block, const std::optional<std::string>& type, const std::optional<std::string>& name) {
    if (type != "tool_use" || name != "Artifact") return false;
    const Json* input = json::optionalObject(block, "input");
    if (input == nullptr) return false;
    const auto action = json::optionalString(*input, "action");
    if (action && *action != "publish") return false;
    return json::optionalBool(*input, "asset") != true;
}

}  // namespace

ClaudeArtifactCalls ClaudeArtifactCalls::fromJson(const Json& line) {
    ClaudeArtifactCalls calls;
    const Json* message = json::strictObject(line, "message");
    if (message == nullptr) return calls;
    const Json* content = json::strictArray(*message, "content");
    if (content == nullptr) return calls;
    for (const Json& block : *content) {
        if (!block.is_object()) throw json::JsonError("a content block is not an object");
        const auto type = json::strictString(block, "type");
        const auto id = json::strictString(block, "id");
        const auto name = json::strictString(block, "name");
        if (id && isPublishingCall(block, type, name)) calls.publishes.push_back(*id);
    }
    return calls;
}

std::optional<std::string> ClaudeBridgeSession::normalize(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    std::string bare = text::trimmed(*id);
    for (std::string_view prefix : knownPrefixes) {
        if (bare.starts_with(prefix)) {
            bare.erase(0, prefix.size());
            break;
        }
    }
    if (bare.empty()) return std::nullopt;
    return bare;
}

}  // namespace kestrow
