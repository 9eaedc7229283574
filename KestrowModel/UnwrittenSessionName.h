#pragma once

#include "KestrowModel/ProviderID.h"

#include <string>

namespace kestrow {

// The one name of a session whose agent has saved nothing yet, wherever it is listed (its tab from
// the launch on, across restarts, and the store's rows) until the person names it: "New Claude
// Code session", "New Codex session".
std::string unwrittenSessionName(ProviderID provider);

}  // namespace kestrow
