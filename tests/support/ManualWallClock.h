#pragma once

#include "KestrowBase/Locked.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/WallClock.h"

#include <chrono>

namespace kestrow::testing {

// The tests' one wall clock: it stands still and moves only when the test sets or advances it,
// from any thread.
class ManualWallClock final : public WallClock {
public:
    static Date standardStart() { return dateFromSecondsSince1970(1'750'000'000); }

    explicit ManualWallClock(Date now = standardStart()) : now_(now) {}

    Date now() const override {
        return now_.withLock([](const Date& now) { return now; });
    }
    void set(Date now) {
        now_.withLock([&](Date& current) { current = now; });
    }
    void advance(Duration by) {
        now_.withLock([&](Date& current) { current += std::chrono::duration_cast<Date::duration>(by); });
    }

private:
    Locked<Date> now_;
};

}  // namespace kestrow::testing
