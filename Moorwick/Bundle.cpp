/*
 * Finds the installed folder a program belongs to and reads its manifest. The lookup climbs from
 * the program through "bin" to the folder above and accepts it when a manifest stands there; main
 * tries the path of the start first, then the kernel's. A bundle holds nothing but its folder's
 * path, so manifest texts are read from disk at each call, and what cannot be found or read comes
 * back as an empty optional.
 */
#include "Moorwick/Bundle.h"

#include "KestrowBase/Json.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowModel/FileSystemReading.h"
#include "Moorwick/FileEntries.h"

#include <unistd.h>

#include <system_error>

namespace kestrow {

namespace {

namespace fs = std::filesystem;


// The program's own path as the kernel knows it (links resolved); none when it cannot be read.
std::optional<fs::path> executableOfThisProcess() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

Bundle::Bundle(fs::path url) : url_(asFolderPath(std::move(url))) {}

std::optional<Bundle> Bundle::containing(const fs::path& program) {
    const fs::path bin = program.parent_path();
    if (bin.filename() != "bin") {
        return std::nullopt;
    }
    const fs::path folder = bin.parent_path();
    std::error_code error;
    // For the relative path "bin/moorwick" the folder is empty, and the manifest test would then
    // look in the current directory.
    if (folder.empty() || !fs::is_regular_file(folder / manifestName, error)) {
        return std::nullopt;
    }
    return Bundle(folder);
}

std::optional<Bundle> Bundle::main(std::string_view argumentZero) {
    // A path typed or given by a launcher keeps its links: the name it was started under counts.
    if (argumentZero.find('/') != std::string_view::npos) {
        std::error_code error;
        // Normalising works on the text alone: "." and ".." go, links stay.
        const fs::path started = fs::absolute(fs::path(argumentZero), error).lexically_normal();
        if (!error) {
            if (std::optional<Bundle> bundle = containing(started)) {
                return bundle;
            }
        }
    }
    // Reached too when the started path has no manifest above it, as with a link in
    // "/usr/local/bin" that leads into a bundle.
    if (std::optional<fs::path> executable = executableOfThisProcess()) {
        return containing(*executable);
    }
    return std::nullopt;
}

std::optional<std::string> Bundle::manifestText(std::string_view key) const {
    std::optional<std::string> text = wholeFile(manifestURL());
    if (!text) {
        return std::nullopt;
    }
    std::optional<Json> manifest = json::parse(*text);
    if (!manifest || !manifest->is_object()) {
        return std::nullopt;
    }
    return json::optionalString(*manifest, key);
}

std::optional<fs::path> Bundle::auxiliaryExecutable(std::string_view name) const {
    fs::path candidate = url_ / "libexec" / std::string(name);
    if (!ExecutableSearch::isExecutableFile(candidate)) {
        return std::nullopt;
    }
    return candidate;
}

// "1.4" and "210" give "1.4 210"; "210" alone stays "210".
std::optional<std::string> Bundle::buildText(const std::optional<std::string>& shortVersion,
                                             const std::optional<std::string>& version) {
    if (shortVersion && version) {
        return *shortVersion + " " + *version;
    }
    if (shortVersion) {
        return shortVersion;
    }
    return version;
}

}  // namespace kestrow
