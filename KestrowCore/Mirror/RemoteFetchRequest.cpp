/*
 * Works out which byte range of a remote file to ask for, gathers the streamed answer into chunks,
 * and decides whether a chunk's bytes may join the local copy. The request built by whole or
 * append is also what judge measures the answer against, so it has to be kept until its chunk is
 * in.
 */
#include "KestrowCore/Mirror/RemoteFetchRequest.h"

#include <algorithm>
#include <limits>

namespace kestrow {

RemoteFetchRequest RemoteFetchRequest::whole(std::string path, std::int64_t size, std::uint64_t inode,
                                             std::int64_t batch) {
    return {std::move(path), 0, std::min(size, batch), inode, std::nullopt};
}

// With a copy of 1000 bytes, a 64-byte tail, a remote size of 1500 and a batch of 300, k is 64,
// the offset 936 and the length min(364, 564) = 364: 64 bytes to compare and 300 new ones.
RemoteFetchRequest RemoteFetchRequest::append(std::string path, std::int64_t copySize, const Bytes& copyTail,
                                              std::int64_t remoteSize, std::uint64_t inode, std::int64_t batch) {
    const std::int64_t k = std::min({overlapLength, copySize, static_cast<std::int64_t>(copyTail.size())});
    const std::int64_t offset = copySize - k;
    const std::int64_t available = remoteSize - offset;
    // Tested by subtraction because k + batch itself could pass the 64-bit limit, which is
    // undefined for signed integers.
    const bool overflows = batch > std::numeric_limits<std::int64_t>::max() - k;
    const std::int64_t length = overflows ? available : std::min(k + batch, available);
    Bytes overlap(copyTail.end() - k, copyTail.end());
    return {std::move(path), offset, length, inode, std::move(overlap)};
}

RemoteFetchVerdict RemoteFetchRequest::judge(const RemoteFetchChunk& chunk) const {
    using Reason = RemoteFetchVerdict::Reason;
    const auto discard = [](Reason reason) { return RemoteFetchVerdict{RemoteFetchVerdict::Discard{reason}}; };
    if (chunk.path != path || chunk.offset != offset) return discard(Reason::notAsked);
    const auto count = static_cast<std::int64_t>(chunk.data.size());
    if (count != length) return discard(Reason::shortRead);
    if (!chunk.postInode || !chunk.postSize) return discard(Reason::gone);
    if (*chunk.postInode != inode) return discard(Reason::replaced);
    // Growth since the request is accepted; only an end before the range's own end discards the
    // chunk.
    if (*chunk.postSize < chunk.offset + count) return discard(Reason::shrank);
    if (!overlap || overlap->empty()) return {RemoteFetchVerdict::Keep{chunk.data, chunk.offset}};
    const std::size_t k = overlap->size();
    if (chunk.data.size() < k || !std::equal(overlap->begin(), overlap->end(), chunk.data.begin())) {
        return {RemoteFetchVerdict::FetchWhole{}};
    }
    // The overlap is cut off, as the copy already holds it: 364 bytes at 936 become 300 bytes at
    // 1000.
    return {RemoteFetchVerdict::Keep{Bytes(chunk.data.begin() + static_cast<std::ptrdiff_t>(k), chunk.data.end()),
                                     chunk.offset + static_cast<std::int64_t>(k)}};
}

std::vector<RemoteFetchChunk> RemoteFetchCollector::add(std::vector<RemoteFetchStream::Event> events) {
    std::vector<RemoteFetchChunk> chunks;
    for (auto& event : events) {
        if (auto* begin = std::get_if<RemoteFetchStream::Begin>(&event)) {
            // A chunk still open here is replaced and never returned.
            current_ = RemoteFetchChunk{std::move(begin->path), begin->offset, {}, std::nullopt, std::nullopt};
        } else if (auto* bytes = std::get_if<Bytes>(&event)) {
            if (current_) current_->data.insert(current_->data.end(), bytes->begin(), bytes->end());
        } else if (auto* end = std::get_if<RemoteFetchStream::End>(&event)) {
            if (!current_) continue;
            current_->postInode = end->inode;
            current_->postSize = end->size;
            chunks.push_back(std::move(*current_));
            current_.reset();
        }
    }
    return chunks;
}

}  // namespace kestrow
