#include "KestrowCore/System/SystemWallClock.h"

namespace kestrow {

Date SystemWallClock::now() const {
    return std::chrono::system_clock::now();
}

}  // namespace kestrow
