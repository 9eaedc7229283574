#pragma once

namespace kestrow {

// How an execution is stopped: its terminal hung up, or its processes killed.
enum class StopMode { hangUp, kill };

}  // namespace kestrow
