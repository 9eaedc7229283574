#pragma once

namespace kestrow {

// How soon a change of the mirror's state is to be saved: within the routine delay, within the
// soon delay, or as the next step.
enum class MirrorSaveUrgency { routine, soon, immediate };

}  // namespace kestrow
