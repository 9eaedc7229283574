#pragma once

#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow::testing {

inline constexpr const char* testIdentifier = "co.hollowbay.Kestrow";

// An installed copy at folder/name: its manifest (a build number only when one is given) and a
// program in bin. Answers the copy's folder path.
inline std::filesystem::path makeBundle(const TempDir& folder, const std::string& name,
                                        const std::optional<std::string>& build,
                                        const std::string& identifier = testIdentifier) {
    std::string manifest = "{\"identifier\": \"" + identifier + "\", \"shortVersion\": \"0.1.0\"";
    if (build) {
        manifest += ", \"version\": \"" + *build + "\"";
    }
    manifest += "}";
    folder.write(name + "/manifest.json", manifest);
    const std::filesystem::path program = folder.write(name + "/bin/moorwick", "#!/bin/sh\nexit 0\n");
    ::chmod(program.c_str(), 0755);
    return folder / name / "";
}

}  // namespace kestrow::testing
