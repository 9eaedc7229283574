#pragma once

#include "KestrowBase/Stream.h"

#include <cstdint>
#include <string>

namespace kestrow {

// Damage SQLite finds while the program runs (a page that does not read, a file that is no longer
// a database), heard by whoever tells the person: every DatabaseError with such a code is reported
// here as it is made, from whichever thread made it, with its description. Process-wide: there is
// one session database.
namespace DatabaseDamageReports {

// The reports made from now on.
Stream<std::string> subscribe();
void post(const std::string& description);
// The reports made so far in this process.
std::uint64_t count();

}  // namespace DatabaseDamageReports

}  // namespace kestrow
