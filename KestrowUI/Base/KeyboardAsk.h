#pragma once

#include "KestrowUI/Base/KeyboardOwner.h"

#include <utility>

namespace kestrow {

// An ask for the keyboard in the view that shows `key` (a session's terminal, a shell), with the
// person's act it answers. The view may only be there later (a terminal attaches once its launch
// is known, a shell once it has started): the window's keyboard owner then orders the ask by
// `act`, so what the person did meanwhile keeps the keyboard. The act is the one the ask was made
// under, taken where the person acted, never when a view first sees the ask.
template <class Key = void>
struct KeyboardAsk {
    Key key;
    KeyboardOwner::Act act = 0;

    // An ask under a new act: the person acts now.
    static KeyboardAsk now(Key key) { return KeyboardAsk{std::move(key), KeyboardOwner::act()}; }

    bool operator==(const KeyboardAsk&) const = default;
};

// An ask for the one view of its kind in a window (the editor, the file panel, the finder, the
// session list, the overview grid). Made only from an act, never from a flag: an ask is either
// there with the act it answers or not there at all.
template <>
struct KeyboardAsk<void> {
    KeyboardOwner::Act act = 0;

    explicit KeyboardAsk(KeyboardOwner::Act act) : act(act) {}
    static KeyboardAsk now() { return KeyboardAsk(KeyboardOwner::act()); }

    bool operator==(const KeyboardAsk&) const = default;
};

}  // namespace kestrow
