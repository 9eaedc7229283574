/*
 * Builds the name from the provider alone, so sessions of one provider share it.
 */
#include "KestrowModel/UnwrittenSessionName.h"

namespace kestrow {

std::string unwrittenSessionName(ProviderID provider) { return "New " + std::string(displayName(provider)) + " session"; }

}  // namespace kestrow
