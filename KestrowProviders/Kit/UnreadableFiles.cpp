/*
 * Keeps at most one identity per name: a failed read overwrites the entry, a successful one erases
 * it, and a lookup matches only an equal identity. The JSON functions carry the same map to and
 * from storage.
 */
#include "KestrowProviders/Kit/UnreadableFiles.h"

#include "KestrowModel/ReferenceDate.h"

namespace kestrow {

namespace {

std::optional<std::uint64_t> strictCount(const Json& json, std::string_view key) {
    // Absent and null both give nullopt, which is how a member left out on writing comes back.
    if (!json.contains(key) || json.at(key).is_null()) return std::nullopt;
    return json::requiredCount<std::uint64_t>(json, key);
}

}  // namespace

bool UnreadableFiles::failedAsItIs(const std::string& name, const Identity& now) const {
    const auto found = files.find(name);
    // An inode or size known on one side and missing on the other makes the identities differ, so
    // the answer is false.
    return found != files.end() && found->second == now;
}

void UnreadableFiles::noteRead(const std::string& name, const Identity& identity, bool failed) {
    if (failed) {
        files[name] = identity;
    } else {
        files.erase(name);
    }
}

void to_json(Json& json, const UnreadableFiles& files) {
    json = Json::object();
    for (const auto& [name, identity] : files.files) {
        Json entry{{"modifiedAt", secondsSinceReferenceDate(identity.modifiedAt)}};
        if (identity.inode) entry["inode"] = *identity.inode;
        if (identity.size) entry["size"] = *identity.size;
        json[name] = std::move(entry);
    }
}

void from_json(const Json& json, UnreadableFiles& files) {
    if (!json.is_object()) throw json::JsonError("the unreadable files are not an object");
    // Old entries go first, since emplace would keep them over the stored ones.
    files.files.clear();
    for (const auto& [name, entry] : json.items()) {
        files.files.emplace(name, UnreadableFiles::Identity{.inode = strictCount(entry, "inode"),
                                                            .size = strictCount(entry, "size"),
                                                            .modifiedAt = requiredReferenceDate(entry, "modifiedAt")});
    }
}

}  // namespace kestrow
