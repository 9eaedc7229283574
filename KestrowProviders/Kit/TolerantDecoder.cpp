/*
 * Counts in `health` the lines that are no JSON and the records left out, so that the read can go
 * on past them.
 */
#include "KestrowProviders/Kit/TolerantDecoder.h"

namespace kestrow {

std::optional<Json> TolerantDecoder::parse(std::string_view line) {
    auto json = json::parseMending(line);
    if (!json) ++health.undecodableLines;
    return json;
}

void TolerantDecoder::skip(const std::optional<std::string>& recordType) {
    skip(recordType ? std::string_view(*recordType) : noType);
}

void TolerantDecoder::skip(std::string_view reason) {
    ++health.skippedRecords[std::string(reason)];
}

}  // namespace kestrow
