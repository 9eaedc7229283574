/*
 * Builds archives in memory and reads back file modes for the update tests. Entries go through
 * tarOf to become 512-byte blocks, then gzipped, then bytes, which hands them over as a view.
 */
#pragma once

#include "KestrowBase/Base64.h"
#include "tests/KestrowCore/Updates/UpdateTestKey.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace kestrow::testing {

// One tar entry, written by hand so that each fault can be made exactly.
struct TarEntry {
    std::string name;
    char kind = '0';
    std::string contents{};
    unsigned mode = 0644;
};

inline std::string tarOf(const std::vector<TarEntry>& entries, bool ended = true) {
    std::string tar;
    for (const auto& entry : entries) {
        char header[512] = {};
        // A longer name is cut at 100 bytes without complaint; one of exactly 100 has no ending
        // zero.
        std::memcpy(header, entry.name.data(), std::min<std::size_t>(entry.name.size(), 100));
        std::snprintf(header + 100, 8, "%07o", entry.mode);
        std::snprintf(header + 108, 8, "%07o", 0);
        std::snprintf(header + 116, 8, "%07o", 0);
        // Eleven octal digits and a zero: 1000 bytes of contents give "00000001750".
        std::snprintf(header + 124, 12, "%011o", static_cast<unsigned>(entry.contents.size()));
        std::snprintf(header + 136, 12, "%011o", 0);
        header[156] = entry.kind;
        if (entry.kind == '2') std::memcpy(header + 157, "/etc/passwd", 11);
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        // The checksum counts its own field as eight spaces, so this comes after every other field
        // is set.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char byte : header) sum += byte;
        std::snprintf(header + 148, 8, "%06o", sum);
        tar.append(header, 512);
        tar += entry.contents;
        // Pads to a full block: 2 bytes of contents get 510 zeros, while 0 or 512 get none thanks
        // to the outer remainder.
        tar.append((512 - entry.contents.size() % 512) % 512, '\0');
    }
    if (ended) tar.append(1024, '\0');
    return tar;
}

inline std::string gzipped(const std::string& bytes) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so one deflate call can finish the stream; the spare is cut off
    // below.
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The view owns nothing: the string must outlive its use.
inline std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline unsigned modeOf(const std::filesystem::path& path) {
    // Zeroed first, so a path that cannot be read gives mode 0. A link is not followed.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace kestrow::testing
