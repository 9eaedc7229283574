/*
 * Compresses a text in memory with zlib, in one pass over a buffer sized beforehand.
 */
#include "tests/support/Gzipped.h"

#include <zlib.h>

#include <stdexcept>

namespace kestrow::testing {

Bytes gzipped(std::string_view text) {
    z_stream stream{};
    // 31 is the largest window, 15, plus 16, which asks zlib for a gzip header and trailer.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // The count is read before deflateEnd releases the stream's state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace kestrow::testing
