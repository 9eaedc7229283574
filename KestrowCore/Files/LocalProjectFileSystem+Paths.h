#pragma once

// Path arithmetic shared by the local file system's writes and copies; not part of its interface.

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"

#include <filesystem>
#include <string>

namespace kestrow::localfiles {

struct Split {
    std::string folder;
    std::string name;
};

// The folder and the name of a trimmed path: "." without any "/", "/" when the only "/" leads.
inline Split split(const std::string& path) {
    const std::string trimmed = FilePathText::trimmed(path);
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        return {".", trimmed};
    }
    return {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

// The folder with every link on its way resolved, as the file system keys it.
inline std::string realFolder(const std::string& folder) {
    return FilePathText::trimmed(FilePaths::key(FilePaths::resolved(asFolderPath(std::filesystem::path(folder)))));
}

}  // namespace kestrow::localfiles
