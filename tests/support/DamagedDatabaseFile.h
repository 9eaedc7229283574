#pragma once

#include <filesystem>

namespace kestrow::testing {

// Makes a real session database at `file` holding about a megabyte of rows, closes it, and then
// overwrites three of its pages (the last ones it wrote) with bytes that are no page: the file
// still opens, and reading those rows fails as it does after a disk or a copy damaged it.
void writeDatabaseWithDamagedPages(const std::filesystem::path& file);

// The same in two steps, for damage that comes after a sound start: the sound file with its rows
// ("filler.0" to "filler.999" in ui_state), and later the three pages overwritten in place.
void writeFilledDatabase(const std::filesystem::path& file);
void damageLastPages(const std::filesystem::path& file);

}  // namespace kestrow::testing
