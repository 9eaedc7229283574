// Linked into every test executable on its own (not taken from the support library, where
// nothing would pull it in): before main, the executable takes its ctest run's folder as TMPDIR.
#include "tests/support/TestRunFolder.h"

namespace {

[[maybe_unused]] const bool entered = (kestrow::testing::enterTestRunFolder(), true);

}  // namespace
