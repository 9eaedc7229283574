#pragma once

#include <filesystem>
#include <optional>

namespace kestrow::testing {

// The folder of one ctest run, below the system's temporary folder, named for the ctest process
// (its pid and start): every test executable that ctest starts takes it as its TMPDIR, so the
// test folders, and whatever a test leaves running, name it, and the run's last test looks for
// what is left without meeting another run beside it. None for a process that ctest did not start.
std::optional<std::filesystem::path> testRunFolder();

// Makes the run's folder (world-writable and sticky, as /tmp is: tests run programs as other
// accounts there) and points TMPDIR at it. Every test executable does this before its main.
void enterTestRunFolder();

}  // namespace kestrow::testing
