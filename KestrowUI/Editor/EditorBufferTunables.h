#pragma once

#include "KestrowBase/Time.h"

#include <chrono>

namespace kestrow {

// How long an editor buffer's cues show (defaults of stored properties).
struct EditorBufferTunables {
    // The cue after a save.
    static constexpr Duration saveCueDuration = std::chrono::seconds(4);
    // The cue after a reload from outside.
    static constexpr Duration outsideReloadCueDuration = std::chrono::seconds(4);
};

}  // namespace kestrow
