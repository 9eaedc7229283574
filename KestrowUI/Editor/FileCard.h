#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Files/FileContentKind.h"
#include "KestrowModel/FileLocation.h"
#include "KestrowModel/MachineID.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// What the editor shows in place of a file it does not open as text: a binary file, or a text
// file larger than it opens. A plain value.
struct FileCard {
    // As the open was given or built it, not resolved.
    std::filesystem::path url;
    std::optional<MachineID> machine;
    // binary or tooLarge.
    FileContentKind kind = FileContentKind::binary;
    std::int64_t size = 0;
    std::optional<Date> modifiedAt;
    // The desktop's description of the file's type; none when it has none.
    std::optional<std::string> typeDescription;

    FileLocation location() const { return {machine, url.string()}; }
    bool operator==(const FileCard&) const = default;

    // The description of a file's type from its name (the machine's files) or from the local
    // file's content and name: its leading bytes when given (they decide as the file would),
    // else the file is read. Blocking for a local file: call it off the main thread.
    static std::optional<std::string> describeType(const FileLocation& location, const std::string& name,
                                                   const Bytes* head = nullptr);
};

}  // namespace kestrow
