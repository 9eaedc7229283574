#pragma once

#include <cstdint>
#include <filesystem>

namespace kestrow {

// What lets a start skip reading every page of the session database: a note, "<file>-closed",
// that its last connection closed it whole (the log copied in and removed) in a run that met no
// damage, with the file's identity at that moment (device, inode, size, and the times of its last
// change of contents and of state). A start takes the note away before anything writes, so a run
// that ends in a crash leaves none; a file written, replaced or copied over since has another
// identity. Workers only: both touch the disk. Neither throws: a note that cannot be written or
// read is no note, and the start then checks every page.
namespace DatabaseCleanClose {

// Notes the clean close of `file`, whose connections are all closed now. Nothing when a log is
// left beside it (another program still has it open) or when damage was reported since
// `damageBefore` (DatabaseDamageReports::count() as the file was opened).
void note(const std::filesystem::path& file, std::uint64_t damageBefore);

// Whether `file` stands as its last clean close left it; the note is taken away either way.
bool takeNote(const std::filesystem::path& file);

}  // namespace DatabaseCleanClose

}  // namespace kestrow
