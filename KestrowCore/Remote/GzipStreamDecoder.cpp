/*
 * Inflates gzip input that comes in arbitrary pieces, keeping zlib's state between calls. decode
 * opens a member when needed, drains all output the piece allows and goes straight on to a
 * following member. isOpen_ tells whether zlib holds memory to release, and isAtEnd_ whether the
 * input so far ended exactly with a member, which finish checks after the last piece.
 */
#include "KestrowCore/Remote/GzipStreamDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace kestrow {

namespace {

constexpr std::size_t outputStep = 262'144;

}  // namespace

GzipStreamDecoder::Failure::Failure(Kind kind, std::string detail)
    : kind_(kind),
      detail_(std::move(detail)),
      description_(kind == Kind::truncated ? "the fetch's gzip stream was cut off"
                                           : "the fetch's gzip stream is damaged: " + detail_) {}

GzipStreamDecoder::GzipStreamDecoder() : stream_(std::make_unique<z_stream_s>()) {
    *stream_ = z_stream_s{};
}

// Clearing the source's isOpen_ leaves the release of zlib's state to the new owner alone.
GzipStreamDecoder::GzipStreamDecoder(GzipStreamDecoder&& other) noexcept
    : stream_(std::move(other.stream_)), isOpen_(std::exchange(other.isOpen_, false)), isAtEnd_(other.isAtEnd_) {}

GzipStreamDecoder::~GzipStreamDecoder() {
    if (isOpen_ && stream_) inflateEnd(stream_.get());
}

Bytes GzipStreamDecoder::decode(const Bytes& input) {
    Bytes result;
    if (input.empty()) return result;
    std::size_t consumed = 0;
    std::vector<std::uint8_t> buffer(outputStep);
    while (true) {
        if (!isOpen_) {
            *stream_ = z_stream_s{};
            // 31 is zlib's largest window, 15, plus 16 for a gzip header and trailer.
            if (inflateInit2(stream_.get(), 31) != Z_OK) throw Failure::corrupt("zlib would not start");
            isOpen_ = true;
        }
        // Input is left at this point, so an earlier member's end is no longer the stream's end.
        isAtEnd_ = false;
        // zlib counts input in a uInt, so a larger piece takes several passes.
        const std::size_t remaining = std::min<std::size_t>(input.size() - consumed, std::numeric_limits<uInt>::max());
        stream_->next_in = const_cast<Bytef*>(input.data() + consumed);
        stream_->avail_in = static_cast<uInt>(remaining);
        const std::size_t passStart = consumed;
        int status = Z_OK;
        // A full buffer may mean more output is waiting. If the output ended exactly there, the
        // extra call gives Z_BUF_ERROR, which is accepted below.
        do {
            stream_->next_out = buffer.data();
            stream_->avail_out = static_cast<uInt>(buffer.size());
            status = inflate(stream_.get(), Z_NO_FLUSH);
            result.insert(result.end(), buffer.data(), buffer.data() + (buffer.size() - stream_->avail_out));
        } while (status == Z_OK && stream_->avail_out == 0);
        // If a member ends after 60 of 100 bytes, avail_in is 40 and the next member starts at 60.
        consumed = passStart + (remaining - stream_->avail_in);
        const bool inputLeft = consumed < input.size();
        if (status == Z_STREAM_END) {
            inflateEnd(stream_.get());
            isOpen_ = false;
            isAtEnd_ = true;
            if (!inputLeft) return result;
            continue;
        }
        if (status == Z_OK || status == Z_BUF_ERROR) {
            if (!inputLeft) return result;
            // Without this test, input that zlib won't take would loop forever.
            if (consumed > passStart) continue;
            throw Failure::corrupt("zlib made no progress");
        }
        if (status == Z_DATA_ERROR) throw Failure::corrupt(stream_->msg ? stream_->msg : "bad data");
        throw Failure::corrupt("zlib status " + std::to_string(status));
    }
}

void GzipStreamDecoder::finish() const {
    if (!isAtEnd_ || isOpen_) throw Failure::truncated();
}

}  // namespace kestrow
