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
    // Looked for in every line of a transcript: glibc's memmem skips along by pairs of bytes,
    // where a plain find stops at each quote the line holds.
    static constexpr std::string_view call = R"("name":"Artifact")";
    return ::memmem(line.data(), line.size(), call.data(), call.size()) != nullptr;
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
