/*
 * Maps a checklist line to the item it decides, so that a decided line and the pending line before
 * it give the same item.
 */
#include "KestrowModel/MachineCheck.h"

namespace kestrow {

MachineCheck::Item MachineCheck::item() const {
    switch (kind) {
        // A pending line has no outcome to derive the item from, so it carries its own.
        case Kind::pending: return pendingItem;
        case Kind::reachable:
        case Kind::unreachable: return Item::reachable;
        case Kind::system:
        case Kind::unsupportedSystem: return Item::system;
        case Kind::thisComputerUnknown:
        case Kind::notThisComputer:
        case Kind::isThisComputer: return Item::thisComputer;
        case Kind::alreadyAdded:
        case Kind::notAddedYet: return Item::alreadyAdded;
        case Kind::tmux: return Item::tmux;
        case Kind::files: return Item::files;
        // Both agents share this kind; a provider other than claude counts as codex.
        case Kind::tool: return provider == ProviderID::claude ? Item::claudeCode : Item::codex;
        case Kind::clock: return Item::clock;
        case Kind::runtimeFolder: return Item::runtimeFolder;
    }
    return Item::reachable;
}

}  // namespace kestrow
