#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Remote/GzipStreamDecoder.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// Decodes a fetch's standard output as it arrives: whatever the login printed up to the start
// mark is skipped, the gzip stream after it is inflated, and the inflated bytes are cut into
// frames ("#fetch" header, the bytes, "#post" trailer) reported as events. Made to start after
// the mark with record tags, it also reports the status lines of a file read; made to start after
// it unencoded, it takes the frames as they are (a fetch over a link faster than the machine can
// compress). One owner at a time.
class RemoteFetchStream {
public:
    struct Begin {
        std::string path;
        std::int64_t offset = 0;
        std::int64_t count = 0;
        bool operator==(const Begin&) const = default;
    };
    struct End {
        std::string path;
        std::optional<std::uint64_t> inode;
        std::optional<std::int64_t> size;
        bool operator==(const End&) const = default;
    };
    struct Record {
        std::string tag;
        std::vector<std::string> fields;
        bool operator==(const Record&) const = default;
    };
    using Event = std::variant<Begin, Bytes, End, Record>;
    // How the frames come after the start mark.
    enum class Encoding { gzip, plain };

    class Failure : public std::exception {
    public:
        enum class Kind { gzip, frame, noStartMark, truncated };
        static Failure gzip(const GzipStreamDecoder::Failure& failure) { return Failure(Kind::gzip, failure.what()); }
        static Failure frame(const std::string& line);
        static Failure noStartMark() { return Failure(Kind::noStartMark, "the fetch did not start"); }
        static Failure truncated() { return Failure(Kind::truncated, "the fetch was cut off"); }
        Kind kind() const { return kind_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Failure(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
        Kind kind_;
        std::string description_;
    };

    // The most bytes a header or trailer line may take before its line feed: a run's output limit.
    static constexpr std::size_t standardLineLimit = 16 * 1024 * 1024;

    // Waits for the start mark, keeping no more of what comes before it than the mark's length;
    // no record tags.
    explicit RemoteFetchStream(std::string startMark, std::size_t lineLimit = standardLineLimit);
    // The bytes fed are already past the start mark.
    static RemoteFetchStream afterStartMark(std::set<std::string> recordTags, std::size_t lineLimit = standardLineLimit,
                                            Encoding encoding = Encoding::gzip);

    // The events the next piece of output completes, in stream order; throws Failure.
    std::vector<Event> feed(const Bytes& data);
    // Once after the last piece: throws unless the whole stream arrived and ended between frames.
    void finish() const;

private:
    struct Header {};
    struct Body {
        std::string path;
        std::int64_t remaining = 0;
    };
    struct Post {
        std::string path;
    };

    std::vector<Event> readFrames();
    std::optional<std::string> takeLine();

    std::string startMark_;
    Encoding encoding_ = Encoding::gzip;
    GzipStreamDecoder decoder_;
    bool started_ = false;
    Bytes raw_;
    Bytes plain_;
    std::size_t read_ = 0;
    std::variant<Header, Body, Post> state_ = Header{};
    std::set<std::string> recordTags_;
    std::size_t lineLimit_;
};

}  // namespace kestrow
