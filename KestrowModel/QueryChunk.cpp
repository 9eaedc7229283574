/*
 * Turns source kinds and chunk modes into their stored texts and back. Reading matches exactly and
 * answers none for other texts.
 */
#include "KestrowModel/QueryChunk.h"

namespace kestrow {

std::string_view toString(QuerySource::Kind kind) {
    // Every value but sharedHistory comes out as "transcript", so a further kind would need its
    // own case here.
    return kind == QuerySource::Kind::sharedHistory ? "sharedHistory" : "transcript";
}

template <>
std::optional<QuerySource::Kind> fromString<QuerySource::Kind>(std::string_view text) {
    if (text == "sharedHistory") return QuerySource::Kind::sharedHistory;
    if (text == "transcript") return QuerySource::Kind::transcript;
    return std::nullopt;
}

std::string_view toString(QueryChunk::Mode mode) {
    return mode == QueryChunk::Mode::append ? "append" : "replaceAll";
}

template <>
std::optional<QueryChunk::Mode> fromString<QueryChunk::Mode>(std::string_view text) {
    if (text == "append") return QueryChunk::Mode::append;
    if (text == "replaceAll") return QueryChunk::Mode::replaceAll;
    return std::nullopt;
}

}  // namespace kestrow
