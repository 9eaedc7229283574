#pragma once

#include "KestrowUI/Base/KeyboardOwner.h"

#include <utility>

namespace kestrow {

// An ask for the keyboard in the view that shows `key` (a session's terminal, a shell), with the
// person's act it answers. The view may only be there later (a terminal attaches once its launch
// is known, a shell once it has started): the window's keyboard owner then orders the ask by
// `act`, so what the person did meanwhile keeps the keyboard. The act is the one the ask was made
// under, taken where the person acted, never when a view first sees the ask.
template <class Key>
struct KeyboardAsk {
    Key key;
    KeyboardOwner::Act act = 0;

    // An ask under a new act: the person acts now.
    static KeyboardAsk now(Key key) { return KeyboardAsk{std::move(key), KeyboardOwner::act()}; }

    bool operator==(const KeyboardAsk&) const = default;
};

}  // namespace kestrow
