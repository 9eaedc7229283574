#include "KestrowCore/Remote/RemoteFetchStream.h"

#include "KestrowBase/RecordFields.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/QuotedLiteral.h"
#include "KestrowModel/RemoteScript.h"

#include <algorithm>
#include <charconv>

namespace kestrow {

namespace {

using records::decimal;

// A header or trailer past the limit: its beginning is shown.
RemoteFetchStream::Failure overlongLine(const std::uint8_t* start, std::size_t limit) {
    const std::size_t shown = std::min<std::size_t>(64, limit);
    return RemoteFetchStream::Failure::frame(text::validUtf8(std::string_view(reinterpret_cast<const char*>(start), shown)) + "…");
}

}  // namespace

RemoteFetchStream::Failure RemoteFetchStream::Failure::frame(const std::string& line) {
    return Failure(Kind::frame, "the fetch sent a frame it should not have: " + quotedLiteral(line));
}

RemoteFetchStream::RemoteFetchStream(std::string startMark, std::size_t lineLimit)
    : startMark_(std::move(startMark)), lineLimit_(lineLimit) {}

RemoteFetchStream RemoteFetchStream::afterStartMark(std::set<std::string> recordTags, std::size_t lineLimit, Encoding encoding) {
    RemoteFetchStream stream{std::string(), lineLimit};
    stream.started_ = true;
    stream.encoding_ = encoding;
    stream.recordTags_ = std::move(recordTags);
    return stream;
}

std::vector<RemoteFetchStream::Event> RemoteFetchStream::feed(const Bytes& data) {
    if (started_ && encoding_ == Encoding::plain) {
        plain_.insert(plain_.end(), data.begin(), data.end());
        return readFrames();
    }
    Bytes input;
    if (!started_) {
        raw_.insert(raw_.end(), data.begin(), data.end());
        std::optional<Bytes> after = RemoteScript::output(raw_, startMark_);
        if (!after) {
            // Only a mark split across pieces can still be completed: what lies before it is never used.
            if (raw_.size() > startMark_.size()) raw_.erase(raw_.begin(), raw_.end() - static_cast<std::ptrdiff_t>(startMark_.size()));
            return {};
        }
        started_ = true;
        raw_.clear();
        input = std::move(*after);
    } else {
        input = data;
    }
    Bytes inflated;
    try {
        inflated = decoder_.decode(input);
    } catch (const GzipStreamDecoder::Failure& failure) {
        throw Failure::gzip(failure);
    }
    plain_.insert(plain_.end(), inflated.begin(), inflated.end());
    return readFrames();
}

std::optional<std::string> RemoteFetchStream::takeLine() {
    const auto start = plain_.begin() + static_cast<std::ptrdiff_t>(read_);
    const auto lf = std::find(start, plain_.end(), static_cast<std::uint8_t>('\n'));
    if (lf == plain_.end()) {
        if (static_cast<std::size_t>(plain_.end() - start) > lineLimit_) throw overlongLine(&*start, lineLimit_);
        return std::nullopt;
    }
    if (static_cast<std::size_t>(lf - start) > lineLimit_) throw overlongLine(&*start, lineLimit_);
    std::string line = text::validUtf8(std::string_view(reinterpret_cast<const char*>(&*start), static_cast<std::size_t>(lf - start)));
    read_ = static_cast<std::size_t>(lf - plain_.begin()) + 1;
    return line;
}

std::vector<RemoteFetchStream::Event> RemoteFetchStream::readFrames() {
    std::vector<Event> events;
    const auto consume = [this] {
        plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(read_));
        read_ = 0;
    };
    try {
        while (true) {
            if (std::holds_alternative<Header>(state_)) {
                const std::optional<std::string> line = takeLine();
                if (!line) break;
                std::vector<std::string> fields = records::splitAt(*line, '\t');
                if (!recordTags_.empty() && recordTags_.contains(fields.front())) {
                    events.push_back(Record{fields.front(), std::vector<std::string>(fields.begin() + 1, fields.end())});
                    continue;
                }
                const auto offset = fields.size() == 4 ? decimal<std::int64_t>(fields[2]) : std::nullopt;
                const auto count = fields.size() == 4 ? decimal<std::int64_t>(fields[3]) : std::nullopt;
                if (fields.size() != 4 || fields[0] != "#fetch" || !offset || !count || *count < 0) {
                    throw Failure::frame(*line);
                }
                events.push_back(Begin{fields[1], *offset, *count});
                if (*count == 0) {
                    state_ = Post{fields[1]};
                } else {
                    state_ = Body{fields[1], *count};
                }
            } else if (Body* body = std::get_if<Body>(&state_)) {
                const std::size_t available = plain_.size() - read_;
                if (available == 0) break;
                const auto taken = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(available), body->remaining));
                events.emplace_back(Bytes(plain_.begin() + static_cast<std::ptrdiff_t>(read_),
                                          plain_.begin() + static_cast<std::ptrdiff_t>(read_ + taken)));
                read_ += taken;
                body->remaining -= static_cast<std::int64_t>(taken);
                if (body->remaining == 0) state_ = Post{body->path};
            } else {
                const std::string path = std::get<Post>(state_).path;
                const std::optional<std::string> line = takeLine();
                if (!line) break;
                const std::vector<std::string> fields = records::splitAt(*line, '\t');
                if (fields.size() != 4 || fields[0] != "#post" || fields[1] != path) throw Failure::frame(*line);
                events.push_back(End{path, decimal<std::uint64_t>(fields[2]), decimal<std::int64_t>(fields[3])});
                state_ = Header{};
            }
        }
    } catch (...) {
        consume();
        throw;
    }
    consume();
    return events;
}

void RemoteFetchStream::finish() const {
    if (!started_) throw Failure::noStartMark();
    try {
        if (encoding_ == Encoding::gzip) decoder_.finish();
    } catch (const GzipStreamDecoder::Failure&) {
        throw Failure::truncated();
    }
    if (!std::holds_alternative<Header>(state_) || !plain_.empty()) throw Failure::truncated();
}

}  // namespace kestrow
