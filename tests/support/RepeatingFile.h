#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/FileSystemReading.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace kestrow::testing {

// A file system of one file of any size that never touches a disk: its bytes are `blocks` blocks
// of equal length one after another, block `index` being `block(index)`. For a reader's behaviour
// with a file of gigabytes. A hook runs before each read.
class RepeatingFile final : public FileSystemReading {
public:
    RepeatingFile(std::filesystem::path path, std::uint64_t blocks, std::function<std::string(std::uint64_t)> block)
        : path_(std::move(path)), blocks_(blocks), block_(std::move(block)), blockSize_(block_(0).size()) {}

    std::uint64_t size() const { return blocks_ * blockSize_; }

    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const override {
        if (folder == path_.parent_path()) return {path_};
        return {};
    }
    std::optional<FileMetadata> metadata(const std::filesystem::path& path) const override {
        if (path != path_) return std::nullopt;
        return FileMetadata{.inode = 7, .size = size(), .modified = Date(std::chrono::seconds(1'800'000'000))};
    }
    Bytes read(const std::filesystem::path& path) const override { return read(path, 0, static_cast<std::int64_t>(size())); }
    Bytes read(const std::filesystem::path& path, std::uint64_t from, std::int64_t upTo) const override {
        if (path != path_) throw std::runtime_error("no such file");
        if (beforeRead) beforeRead();
        Bytes bytes;
        const std::uint64_t end = std::min(size(), from + static_cast<std::uint64_t>(upTo));
        bytes.reserve(end > from ? end - from : 0);
        for (std::uint64_t at = from; at < end;) {
            const std::string text = block_(at / blockSize_);
            const std::uint64_t inside = at % blockSize_;
            const std::uint64_t taken = std::min<std::uint64_t>(blockSize_ - inside, end - at);
            bytes.insert(bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(inside),
                         text.begin() + static_cast<std::ptrdiff_t>(inside + taken));
            at += taken;
        }
        return bytes;
    }

    std::function<void()> beforeRead;

private:
    std::filesystem::path path_;
    std::uint64_t blocks_;
    std::function<std::string(std::uint64_t)> block_;
    std::uint64_t blockSize_;
};

}  // namespace kestrow::testing
