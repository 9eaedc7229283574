#pragma once

#include "KestrowModel/Command.h"

namespace kestrow {

// This process's own environment as a map (entries without "=" are left out).
Command::Environment processEnvironment();

}  // namespace kestrow
