#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Tunables/FileContentKindTunables.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrow {

// Whether a file can be opened as text, looked at through its first bytes, its name and its size,
// so it decides alike for a file of this computer and one whose bytes came from a machine.
enum class FileContentKind {
    text,
    // A zero byte in the sample, or a binary extension.
    binary,
    // Text by the tests, but larger than openLimit.
    tooLarge,
};

namespace FileContentKinds {

// The largest size that opens as text (8 MiB).
inline constexpr std::int64_t openLimit = FileContentKindTunables::openLimit;
// How many leading bytes are examined (decimal, not 8 KiB).
inline constexpr std::size_t sniffLength = 8000;

// The first test that decides: a zero byte in the first sniffLength bytes (not counted after a
// UTF-16 byte order mark) or a binary extension of `name` gives binary, a size above openLimit
// tooLarge, anything else text.
FileContentKind classify(const Bytes& prefix, std::string_view name, std::int64_t size);
// A local file, links resolved, named by its real last component; none when it is not a readable
// regular file or is empty.
std::optional<FileContentKind> classify(const std::filesystem::path& file);

}  // namespace FileContentKinds

}  // namespace kestrow
