#pragma once

namespace kestrow {

// How faint an open session is drawn for having been idle: not at all, an hour or more, four
// hours or more, a day or more.
enum class IdleFade { none, hour, fourHours, day };

}  // namespace kestrow
