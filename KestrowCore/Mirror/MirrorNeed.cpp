#include "KestrowCore/Mirror/MirrorNeed.h"

#include <cmath>

namespace kestrow {

namespace {

// Steps shared by every file that is not simply caught up or appended to.
MirrorNeed wholeNeed(const MirrorState::Entry& entry, const MirrorState::Stat& listed) {
    if (listed.size == 0) return {MirrorNeed::CreateEmpty{}};
    const auto& incoming = entry.incoming;
    if (!incoming || incoming->remoteInode != listed.inode || incoming->bytes > listed.size) {
        return {MirrorNeed::StartIncoming{}};
    }
    if (entry.kind != "appendOnly" && incoming->listedModified != listed.modified) return {MirrorNeed::StartIncoming{}};
    if (incoming->bytes == listed.size) return {MirrorNeed::Promote{*incoming}};
    if (incoming->bytes <= 0) return {MirrorNeed::StartIncoming{}};
    return {MirrorNeed::ContinueIncoming{*incoming}};
}

}  // namespace

MirrorNeed MirrorNeed::of(const MirrorState::Entry& entry) {
    if (!entry.listed) return {Nothing{}};
    if (entry.kind == "small") return {Nothing{}};
    const MirrorState::Stat& listed = *entry.listed;
    if (entry.kind == "appendOnly") {
        const auto& copy = entry.copy;
        if (copy && copy->remoteInode == listed.inode && !entry.needsWhole && copy->bytes <= listed.size) {
            if (copy->bytes < listed.size) return {Append{copy->bytes}};
            const double copyTime = copy->remoteModified.value_or(copy->modified);
            if (std::floor(copyTime) == std::floor(listed.modified)) return {Nothing{}};
            return {Touch{listed.modified}};
        }
    } else if (entry.isCaughtUp()) {
        return {Nothing{}};
    }
    return wholeNeed(entry, listed);
}

bool MirrorNeed::fetches() const {
    return std::holds_alternative<Append>(value) || std::holds_alternative<ContinueIncoming>(value) ||
           std::holds_alternative<StartIncoming>(value);
}

}  // namespace kestrow
