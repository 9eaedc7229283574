/*
 * Sorts a file into text, binary or too large by cheap tests on a sample of its bytes, its name
 * and its size. The overload for a path gathers these three from the disk and hands them to the
 * other overload, which touches no file and holds the rules.
 */
#include "KestrowCore/Files/FileContentKind.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace kestrow::FileContentKinds {

namespace {

const std::unordered_set<std::string>& binaryExtensions() {
    static const std::unordered_set<std::string> extensions{
        "png", "jpg",  "jpeg", "gif",    "webp", "heic",  "heif",    "tif",    "tiff", "bmp",  "ico",
        "icns", "pdf", "psd",  "sketch", "zip",  "gz",    "tgz",     "bz2",    "xz",   "zst",  "7z",
        "rar", "dmg",  "pkg",  "exe",    "dll",  "so",    "dylib",   "a",      "o",    "class", "jar",
        "wasm", "mp3", "mp4",  "mov",    "m4a",  "m4v",   "wav",     "aif",    "aiff", "flac", "ogg",
        "webm", "avi", "mkv",  "ttf",    "otf",  "woff",  "woff2",   "sqlite", "sqlite3", "db", "key",
        "pages", "numbers", "docx", "xlsx", "pptx", "car", "nib", "mlmodel", "bin"};
    return extensions;
}

// The part after the last dot of the last component; none for names without one or that only
// begin with a dot.
std::string extensionOf(std::string_view name) {
    const std::string last = FilePathText::name(name);
    const std::size_t dot = last.rfind('.');
    // "a.tar.gz" gives "gz", while ".bashrc" and "notes." give nothing.
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
        return {};
    }
    std::string extension = last.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

FileContentKind classify(const Bytes& prefix, std::string_view name, std::int64_t size) {
    const std::size_t length = std::min(prefix.size(), sniffLength);
    // UTF-16 stores plain Latin letters with a zero in every second byte, so after its mark a zero
    // proves nothing. The extension and size tests still apply to such a file.
    const bool utf16Mark = length >= 2 && ((prefix[0] == 0xFE && prefix[1] == 0xFF) || (prefix[0] == 0xFF && prefix[1] == 0xFE));
    if (!utf16Mark && std::find(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(length), 0) !=
                          prefix.begin() + static_cast<std::ptrdiff_t>(length)) {
        return FileContentKind::binary;
    }
    if (binaryExtensions().contains(extensionOf(name))) {
        return FileContentKind::binary;
    }
    // Comes after the binary tests, so a huge "film.mp4" is binary and not tooLarge.
    if (size > openLimit) {
        return FileContentKind::tooLarge;
    }
    return FileContentKind::text;
}

std::optional<FileContentKind> classify(const std::filesystem::path& file) {
    const std::filesystem::path real = FilePaths::resolved(file);
    struct stat status {};
    // The type is checked before the open, so a pipe or device found here is not opened.
    // O_NONBLOCK below keeps the open from waiting for a writer should a pipe take the file's
    // place in between.
    if (::stat(real.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    UniqueFd descriptor(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!descriptor) {
        return std::nullopt;
    }
    Bytes sample(sniffLength);
    std::size_t filled = 0;
    // One read may return fewer bytes than asked, so it repeats until the sample is full or the
    // file ends.
    while (filled < sample.size()) {
        const ssize_t count = ::read(descriptor.get(), sample.data() + filled, sample.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    if (filled == 0) {
        return std::nullopt;
    }
    // The unfilled tail of the sample is zeros; left in place, it would make every file shorter
    // than sniffLength look binary.
    sample.resize(filled);
    return classify(sample, FilePaths::lastComponent(real), static_cast<std::int64_t>(status.st_size));
}

}  // namespace kestrow::FileContentKinds
