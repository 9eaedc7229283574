/*
 * Turns a gzip-compressed tar held in memory into a folder on disk, and throws at the first thing
 * it does not accept. The gzip is inflated into one buffer, the tar's headers are walked into a
 * list of entries, and that list is written out. Entries hold offsets into the inflated buffer,
 * not copies of the contents, so the buffer must outlive their use. The walk finishes before the
 * destination is made, so an archive refused for its headers leaves nothing on disk.
 */
#include "KestrowCore/Updates/UpdateArchive.h"

#include "KestrowCore/Updates/UpdateError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

namespace kestrow::UpdateArchive {

namespace {

// Tar's unit: a header fills one block, and contents are padded to a whole number of them.
constexpr std::size_t block = 512;

// `why` continues the sentence, so it is a predicate without a final period.
[[noreturn]] void refuse(const std::string& why) { throw UpdateError("The update’s archive " + why + "."); }

// A tar text field that fills its whole width has no closing NUL, hence the bounded length. The
// view points into `header`, so a caller that keeps the text copies it.
std::string_view field(std::span<const std::uint8_t> header, std::size_t at, std::size_t length) {
    const char* start = reinterpret_cast<const char*>(header.data() + at);
    return {start, strnlen(start, length)};
}

std::uint64_t octal(std::span<const std::uint8_t> header, std::size_t at, std::size_t length) {
    // A set high bit marks the binary form of a number, used for values that octal digits cannot
    // hold.
    if (header[at] & 0x80) refuse("holds an entry too large to be one of ours");
    std::uint64_t value = 0;
    bool any = false;
    for (std::size_t i = at; i < at + length; ++i) {
        const char c = static_cast<char>(header[i]);
        if (c == ' ' && !any) continue;
        if (c == '\0' || c == ' ') break;
        if (c < '0' || c > '7') refuse("has a damaged header");
        // Checked before the multiplication: at most 2^60 times 8, plus 7, still fits in 64 bits.
        if (value > (std::uint64_t{1} << 60)) refuse("has a damaged header");
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        any = true;
    }
    // A blank field reads as 0; "0000644" and a NUL read as 0644.
    return value;
}

bool checksumHolds(std::span<const std::uint8_t> header) {
    std::uint64_t sum = 0;
    // The checksum's own eight bytes count as spaces, as they did when the sum was made.
    for (std::size_t i = 0; i < block; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == octal(header, 148, 8);
}

// The entry's name as written into the folder: relative, no "." or ".." parts.
std::optional<std::string> cleanName(std::string_view raw) {
    if (raw.empty()) refuse("holds an entry without a name");
    if (raw.front() == '/') refuse("holds an absolute name");
    std::string cleaned;
    std::size_t start = 0;
    // `start` may equal the size, after a final "/"; that last part is empty and is dropped, so
    // "./a//b/" becomes "a/b".
    while (start <= raw.size()) {
        const std::size_t end = std::min(raw.find('/', start), raw.size());
        const std::string_view part = raw.substr(start, end - start);
        if (part == "..") refuse("holds a name that climbs out of its folder");
        if (!part.empty() && part != ".") {
            if (!cleaned.empty()) cleaned += '/';
            cleaned += part;
        }
        start = end + 1;
    }
    if (cleaned.empty()) return std::nullopt;  // the archive's own top folder
    return cleaned;
}

// The "path" record of a pax header, when it has one.
std::optional<std::string> paxPath(std::string_view records) {
    // Each record is "length key=value" and a newline, where the length counts the whole record,
    // its own digits included. In "16 path=a/b.txt" with its newline, the space is at 2, so the
    // record's text is the 12 bytes from 3.
    while (!records.empty()) {
        const std::size_t space = records.find(' ');
        if (space == std::string_view::npos) refuse("has a damaged extended header");
        std::size_t length = 0;
        for (char c : records.substr(0, space)) {
            // Stopping once the length passes what is left also keeps a long run of digits from
            // overflowing.
            if (c < '0' || c > '9' || length > records.size()) refuse("has a damaged extended header");
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        // A length that does not reach past the space and the newline would make the subtraction
        // below wrap around.
        if (length <= space + 1 || length > records.size()) refuse("has a damaged extended header");
        const std::string_view record = records.substr(space + 1, length - space - 2);
        if (record.rfind("path=", 0) == 0) return std::string(record.substr(5));
        if (record.rfind("linkpath=", 0) == 0) refuse("holds a link");
        records.remove_prefix(length);
    }
    return std::nullopt;
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> contents, bool runnable) {
    const mode_t mode = runnable ? 0755 : 0644;
    // O_EXCL makes a file listed twice refuse the archive instead of overwriting the first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) refuse("could not be written (" + std::string(std::strerror(errno)) + ")");
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            refuse("could not be written (" + std::string(std::strerror(errno)) + ")");
        }
        written += static_cast<std::size_t>(n);
    }
    // The process's umask may have narrowed the mode given to open, so it is set again.
    const bool moded = ::fchmod(fd, mode) == 0;
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0 || !moded) refuse("could not be written");
}

}  // namespace

Bytes inflate(std::span<const std::uint8_t> gzip) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) refuse("could not be opened");
    Bytes out;
    stream.next_in = const_cast<Bytef*>(gzip.data());
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(gzip.size(), UINT32_MAX));
    int status = Z_OK;
    while (status == Z_OK) {
        // Checked before each step of 1 MiB, so a small archive that inflates enormously is
        // stopped near the limit.
        if (static_cast<std::int64_t>(out.size()) >= largestUnpacked) {
            inflateEnd(&stream);
            refuse("is larger unpacked than any copy of Moorwick");
        }
        const std::size_t before = out.size();
        out.resize(before + 1024 * 1024);
        // Set anew each round, because growing `out` may move its bytes.
        stream.next_out = out.data() + before;
        stream.avail_out = 1024 * 1024;
        status = ::inflate(&stream, Z_NO_FLUSH);
        out.resize(before + (1024 * 1024 - stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    // zlib reports the stream's end only after the trailer's checksum and length have matched;
    // input that runs out earlier ends here too.
    if (status != Z_STREAM_END) refuse("is cut short or damaged");
    return out;
}

std::vector<Entry> entries(std::span<const std::uint8_t> tar) {
    std::vector<Entry> found;
    std::optional<std::string> longName;
    std::size_t at = 0;
    bool ended = false;
    while (at + block <= tar.size()) {
        const auto header = tar.subspan(at, block);
        if (std::all_of(header.begin(), header.end(), [](std::uint8_t byte) { return byte == 0; })) {
            ended = true;
            break;
        }
        if (!checksumHolds(header)) refuse("has a damaged header");
        const std::uint64_t size = octal(header, 124, 12);
        const std::uint64_t contents = at + block;
        // Comparing `size` alone first keeps the sum from wrapping around.
        if (size > tar.size() || contents + size > tar.size()) refuse("is cut short");
        const char kind = static_cast<char>(header[156]);
        const auto body = tar.subspan(contents, size);
        // Rounds the contents up to whole blocks: 700 bytes take 1024, 512 take 512. Moving on
        // before the kind is looked at lets each `continue` below go to the next header.
        at = contents + (size + block - 1) / block * block;
        // The contents of this entry are the name of the next one, for names too long for the
        // header.
        if (kind == 'L') {
            longName = std::string(field(body, 0, body.size()));
            continue;
        }
        if (kind == 'x') {
            if (auto path = paxPath({reinterpret_cast<const char*>(body.data()), body.size()})) longName = std::move(path);
            continue;
        }
        if (kind == 'g') continue;
        const bool named = longName.has_value();
        std::string raw = named ? *longName : std::string(field(header, 0, 100));
        // A long name holds for one entry only.
        longName.reset();
        // The ustar form splits a longer name in two: prefix "a/b" and name "c" give "a/b/c".
        if (!named && field(header, 257, 5) == "ustar" && !field(header, 345, 155).empty()) {
            raw = std::string(field(header, 345, 155)) + "/" + raw;
        }
        if (kind == '1' || kind == '2') refuse("holds a link");
        // A NUL kind is the older mark of a plain file.
        if (kind != '0' && kind != '\0' && kind != '5') refuse("holds an entry that is neither a file nor a folder");
        const auto name = cleanName(raw);
        if (!name) continue;
        const std::uint64_t mode = octal(header, 100, 8);
        // Runnable needs all three execute bits: 0755 has them, 0744 does not.
        found.push_back({*name, kind == '5', (mode & 0111) == 0111, contents, kind == '5' ? 0 : size});
    }
    // Without an all-zero block the tar stopped early, even if its last entry was whole.
    if (!ended) refuse("is cut short");
    return found;
}

void unpack(std::span<const std::uint8_t> gzip, const std::filesystem::path& destination) {
    const Bytes tar = inflate(gzip);
    const auto all = entries(tar);
    std::error_code error;
    // An existing folder gives false without an error, so both are checked. Only the last level is
    // made; the parent must exist.
    if (!std::filesystem::create_directory(destination, error) || error) refuse("has no fresh folder to go into");
    ::chmod(destination.c_str(), 0755);
    for (const auto& entry : all) {
        const std::filesystem::path path = destination / entry.name;
        if (entry.isFolder) {
            std::filesystem::create_directories(path, error);
            if (error) refuse("could not be written (" + error.message() + ")");
            ::chmod(path.c_str(), 0755);
            continue;
        }
        // A file's folder may come later in the archive or not be listed at all.
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) refuse("could not be written (" + error.message() + ")");
        writeFile(path, std::span(tar).subspan(entry.offset, entry.size), entry.runnable);
    }
}

}  // namespace kestrow::UpdateArchive
