/*
 * Adds up the health of several reads: counts are summed, skipped records merge by reason, and
 * unread transcripts are appended in order, duplicates kept.
 */
#include "KestrowModel/ParseHealth.h"

namespace kestrow {

ParseHealth& ParseHealth::operator+=(const ParseHealth& other) {
    sourcesRead += other.sourcesRead;
    undecodableLines += other.undecodableLines;
    // A reason not yet in the map starts from 0.
    for (const auto& [reason, count] : other.skippedRecords) skippedRecords[reason] += count;
    promptlessReads += other.promptlessReads;
    failedReads += other.failedReads;
    unread.insert(unread.end(), other.unread.begin(), other.unread.end());
    return *this;
}

ParseHealth operator+(ParseHealth left, const ParseHealth& right) {
    left += right;
    return left;
}

}  // namespace kestrow
