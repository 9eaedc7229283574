#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowUI/Base/KeyboardOwner.h"

#include <optional>

namespace kestrow {

// The person's acts behind asks for a session's terminal that the window's model can only make
// later (a resume asks once its launch is known): the window's keyboard owner orders such an ask
// by the act, so a shell opened or a field clicked meanwhile keeps the keyboard. Main thread only.
class PendingTerminalActs {
public:
    static void note(const SessionKey& key, KeyboardOwner::Act act);
    // The act noted for `key`, taken out; none when none was noted.
    static std::optional<KeyboardOwner::Act> take(const SessionKey& key);
};

}  // namespace kestrow
