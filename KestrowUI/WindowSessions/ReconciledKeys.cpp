/*
 * Erases the slots of keys that the current take did not meet.
 */
#include "KestrowUI/WindowSessions/ReconciledKeys.h"

namespace kestrow {

void ReconciledKeys::forgetKeysNotListed() {
    std::erase_if(slots_, [now = take_](const auto& entry) { return entry.second.listed != now; });
}

}  // namespace kestrow
