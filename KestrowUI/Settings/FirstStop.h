#pragma once

#include "KestrowModel/UserDefaults.h"

#include <memory>

namespace kestrow {

// Whether the long explanation of stopping a session has been given once. Kept in the user
// defaults when it has them, else only for the run. Main thread only.
class FirstStop {
public:
    static constexpr const char* explainedKey = "Onboarding.FirstStopExplained";

    explicit FirstStop(std::shared_ptr<UserDefaults> defaults = nullptr);

    bool hasExplained() const { return hasExplained_; }
    // Records that the explanation was shown; nothing when it already was.
    void explained();

private:
    std::shared_ptr<UserDefaults> defaults_;
    bool hasExplained_ = false;
};

}  // namespace kestrow
