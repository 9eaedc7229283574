#pragma once

#include "tests/support/TempDir.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kestrow::testing {

// A small tmpfs of the test's own (root only: `refusal` says why it could not be mounted),
// unmounted (lazily, so an open file does not stop it) when it goes.
class SmallDisk {
public:
    // `inodes`: how many files it holds at most (tmpfs's nr_inodes); unbounded without.
    explicit SmallDisk(const char* size, std::optional<int> inodes = std::nullopt) {
        std::filesystem::create_directories(root);
        std::string options = std::string("size=") + size;
        if (inodes) options += ",nr_inodes=" + std::to_string(*inodes);
        if (::mount("tmpfs", root.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            refusal = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (!refusal) ::umount2(root.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Writes a filler file until the disk refuses more.
    void fill() const {
        std::ofstream filler(root / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    void free() const { std::filesystem::remove(root / "filler"); }
    // Makes empty files until the disk has no inode left for another, however much room it has.
    void fillInodes() const {
        std::filesystem::create_directories(root / "inodes");
        for (int index = 0; std::ofstream(root / "inodes" / std::to_string(index)); ++index) {
        }
    }
    // Mounted read-only from now on; false when it cannot be.
    bool makeReadOnly() const {
        return !refusal && ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    TempDir folder{"small-disk"};
    std::filesystem::path root = folder / "mount";
    std::optional<std::string> refusal;
};

}  // namespace kestrow::testing
