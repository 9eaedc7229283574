#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/SaveOutcome.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace kestrow {

// Writes files of this computer so that nothing on disk is lost by surprise: a save first checks
// that the file still holds exactly what the caller last saw (or still does not exist), then
// writes the new bytes beside it and swaps them in, keeping the file's permissions, group and
// extended attributes. The real path is never written in place.
//
// Blocking and stateless apart from one lock per path: saves of one file run one at a time in
// this process. Errors are KestrowError::cannotSave / cannotCreate naming the URL as the caller
// gave it, with a lower-case clause as their underlying description.
namespace FileSaver {

// The guarded save. `url` may pass through symbolic links: the link's destination is rewritten
// and the link stays. A file with other hard links is replaced only when `splittingHardLinks`.
SaveOutcome save(const Bytes& data, const std::filesystem::path& url, const SaveExpectation& expecting,
                 bool splittingHardLinks);
// The file's whole bytes, none when nothing is there; other failures throw SystemError.
std::optional<Bytes> read(const std::filesystem::path& url);
// Makes an empty file, and the folders missing on the way; never over an existing file.
void createEmpty(const std::filesystem::path& url);

namespace testing {
// Runs just before the new bytes are swapped in, with the real path of the file (tests use it to
// change the file at the worst moment). None in the application.
void setBeforeSwap(std::function<void(const std::filesystem::path&)> hook);
}  // namespace testing

}  // namespace FileSaver

}  // namespace kestrow
