#pragma once

#include "KestrowBase/Bytes.h"

#include <exception>
#include <memory>
#include <string>

struct z_stream_s;

namespace kestrow {

// Inflates a gzip stream piece by piece as it arrives from a machine (`gzip -1` there);
// members back to back read as one stream. Used by one owner at a time.
class GzipStreamDecoder {
public:
    // what() is "the fetch's gzip stream was cut off" or "the fetch's gzip stream is damaged: "
    // followed by the detail.
    class Failure : public std::exception {
    public:
        enum class Kind { corrupt, truncated };
        static Failure corrupt(std::string detail) { return Failure(Kind::corrupt, std::move(detail)); }
        static Failure truncated() { return Failure(Kind::truncated, {}); }
        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Failure(Kind kind, std::string detail);
        Kind kind_;
        std::string detail_;
        std::string description_;
    };

    GzipStreamDecoder();
    ~GzipStreamDecoder();
    GzipStreamDecoder(const GzipStreamDecoder&) = delete;
    GzipStreamDecoder& operator=(const GzipStreamDecoder&) = delete;
    // The zlib state stays where it was allocated, so a move keeps it valid.
    GzipStreamDecoder(GzipStreamDecoder&& other) noexcept;
    GzipStreamDecoder& operator=(GzipStreamDecoder&&) = delete;

    // All output the next piece of compressed input yields; throws Failure.
    Bytes decode(const Bytes& input);
    // Throws truncated unless the stream has ended.
    void finish() const;
    // The last member ended and nothing came after it.
    bool isAtEnd() const { return isAtEnd_; }

private:
    std::unique_ptr<z_stream_s> stream_;
    bool isOpen_ = false;
    bool isAtEnd_ = false;
};

}  // namespace kestrow
