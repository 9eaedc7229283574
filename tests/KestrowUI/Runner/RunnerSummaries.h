#pragma once

#include "KestrowModel/SessionSummary.h"
#include "tests/support/SessionKeys.h"

#include <string>

namespace kestrow::testing {

// A Claude session of the given key, as the store lists one the runner is asked to open.
inline SessionSummary summary(const std::string& text) {
    SessionSummary made{key(text)};
    made.provider = ProviderID::claude;
    made.displayName = "Fix login";
    return made;
}

}  // namespace kestrow::testing
