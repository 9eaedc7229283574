#pragma once

namespace kestrow {

// Whether a person is waiting on an observed value. After a commit, background observations
// read only once the foreground ones have: reads at the same time slow each other down, and the
// list a person is looking at should not wait for the ones that only keep counts beside it.
enum class ObservationPriority { foreground, background };

}  // namespace kestrow
