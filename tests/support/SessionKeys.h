#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"

#include <string>

namespace kestrow::testing {

// A session's key from the text a key is written as ("claude:<id>", "codex:<id>@<machine>").
inline SessionKey key(const std::string& text) { return *SessionKey::fromRawValue(text); }

// A session of that key, named by the same text.
inline SessionSummary summaryOf(const std::string& text) {
    SessionSummary summary{key(text)};
    summary.displayName = text;
    return summary;
}

}  // namespace kestrow::testing
