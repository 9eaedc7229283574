/*
 * Gives the primary window its fixed identity, parsed once and carrying no session.
 */
#include "KestrowUI/Windows/WindowID.h"

namespace kestrow {

WindowID WindowID::primary() {
    static const Uuid primaryID = *Uuid::parse("00000000-0000-0000-0000-000000000001");
    return WindowID{primaryID, std::nullopt};
}

}  // namespace kestrow
