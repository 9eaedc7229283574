#pragma once

#include "KestrowModel/SessionKey.h"

#include <string>

namespace kestrow::testing {

// A session's key from the text a key is written as ("claude:<id>", "codex:<id>@<machine>").
inline SessionKey key(const std::string& text) { return *SessionKey::fromRawValue(text); }

}  // namespace kestrow::testing
