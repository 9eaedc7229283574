#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Markdown/MarkdownPreview.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrow {

class ProjectFileSystem;

// Finding and reading the images a preview shows, on this computer or through a machine's file
// system; never from the web. Keyed by the image source exactly as the document writes it.
// Keeps no state: the caller owns the known stamps and the decoded images.
namespace MarkdownPreviewImages {

// The largest image file read, in bytes (inclusive).
inline constexpr std::int64_t sizeLimit = 20 * 1024 * 1024;
// Looks at one machine run at most this many file calls at once.
inline constexpr int concurrentLooks = 4;

// What tells an unchanged image file: an image is read again exactly when its stamp differs.
struct Stamp {
    std::int64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
};

struct File {
    Stamp stamp;
    // None when the file still has the stamp the caller knew.
    std::optional<Bytes> data;
    bool operator==(const File&) const = default;
};

struct MachineLook {
    // One entry per source that has a file to show.
    std::map<std::string, File> files;
    // The sources the machine answered for, found or not.
    std::set<std::string> answered;
    bool operator==(const MachineLook&) const = default;
};

using Known = std::map<std::string, Stamp>;

// The file on this computer that a source names; none when it names no file, or is relative and
// there is no folder.
std::optional<std::filesystem::path> localURL(std::string_view source, const std::optional<std::filesystem::path>& folder);

// The document's images on this computer. Blocks on the disk: call it off the main thread.
// Links are resolved without entering automount points; a file is opened without waiting (a FIFO
// or device named as an image never hangs the read), checked on its descriptor to be a regular
// file within the limit, and read no further than one byte past it.
std::map<std::string, File> read(const MarkdownPreview& preview, const std::optional<std::filesystem::path>& folder,
                                 const Known& known);
// One file of read(); none when it gives no image.
std::optional<File> readLocal(const std::filesystem::path& path, const std::optional<Stamp>& known);

// The document's images on a machine, at most concurrentLooks file calls at a time. Sources in
// `fresh` are taken at their known stamps without asking. Blocks; never throws but for
// cancellation.
MachineLook look(const MarkdownPreview& preview, const std::string& folder, const ProjectFileSystem& fileSystem,
                 const Known& known, const std::set<std::string>& fresh);

}  // namespace MarkdownPreviewImages

}  // namespace kestrow
