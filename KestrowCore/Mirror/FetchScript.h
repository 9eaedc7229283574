#pragma once

#include "KestrowCore/Mirror/RemoteFetchRequest.h"
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowModel/RemoteScript.h"

#include <exception>
#include <string>
#include <vector>

namespace kestrow {

// One shell script that reads every requested byte range on the machine and prints them as one
// `gzip -1` stream of frames, one per request in order: a "#fetch" header with the exact byte
// count, the bytes, and a "#post" trailer with the file's inode and size taken after the read.
// Each group of requests is staged in up to four lanes in the runtime folder and compressed into
// a gzip member of its own, up to four groups at once; the members are printed in order. Made
// plain, it prints the frames as they are, for a link faster than the machine's compressors.
struct FetchScript {
    class Refusal : public std::exception {
    public:
        enum class Kind { path, length, unknownStat };
        static Refusal path(const std::string& path);
        static Refusal length(const std::string& path);
        static Refusal unknownStat();
        Kind kind() const { return kind_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Refusal(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
        Kind kind_;
        std::string description_;
    };

    // The most members of the first, the second and every later group.
    static constexpr int groupSizes[3] = {8, 32, 128};
    // Bytes of path text in one group (each path counts its length plus 3).
    static constexpr std::size_t groupPathBytes = 131'072;
    // Bytes asked for by one group: a group that reached them takes no more members, so that a
    // large batch is compressed by several processes.
    static constexpr std::int64_t groupBytes = 8 * 1024 * 1024;

    using Encoding = RemoteFetchStream::Encoding;

    RemoteScript script;
    std::vector<RemoteFetchRequest> requests;
    // The runtime folder, "/fetch.", 16 hexadecimal digits: every staging file begins with it.
    std::string stagingPrefix;
    Encoding encoding = Encoding::gzip;

    // Throws Refusal.
    static FetchScript make(std::vector<RemoteFetchRequest> requests, const std::string& runtimeFolder,
                            RemoteConnectReport::StatDialect stat, std::string startMark,
                            Encoding encoding = Encoding::gzip);
    // The requests' indices cut into consecutive groups.
    static std::vector<std::vector<std::size_t>> groups(const std::vector<RemoteFetchRequest>& requests);

    bool operator==(const FetchScript&) const = default;
};

}  // namespace kestrow
