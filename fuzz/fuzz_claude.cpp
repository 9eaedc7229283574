// Claude Code's files as the provider decodes them: the first two bytes choose which file.

#include "fuzz/FuzzInput.h"
#include "KestrowProviders/ClaudeCode/ClaudeLiveSessions.h"
#include "KestrowProviders/ClaudeCode/ClaudePlanUsage.h"
#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/ClaudeCode/ClaudeStatusLine.h"
#include "KestrowProviders/ClaudeCode/PublishedArtifacts.h"
#include "KestrowProviders/ClaudeCode/QueuedPrompts.h"
#include "KestrowProviders/Kit/TolerantDecoder.h"

using namespace kestrow;
using namespace kestrow::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, contents] = chosenInput(data, size, 8);
    switch (choice) {
    case 0:  // a session register entry
        if (const auto record = ClaudeSessionRegistry::decode(bytesFrom(contents))) {
            (void)ClaudeSessionRegistry::live({}, {});
        }
        break;
    case 1:
        eachJsonLine(contents, [](const Json& line) { (void)ClaudeTranscriptRecord::fromJson(line); });
        for (const auto line : linesOf(contents)) {
            // The quick look for the artifact tool finds its call exactly where a plain search does.
            if (ClaudeArtifactCalls::mayName(line) != (line.find(R"("name":"Artifact")") != std::string_view::npos)) {
                __builtin_trap();
            }
            // A record read straight from the line's members is the one its parse gives.
            if (const auto direct = ClaudeTranscriptRecord::fromMembers(line)) {
                TolerantDecoder decoder;
                if (decoder.decode<ClaudeTranscriptRecord>(line) != direct) __builtin_trap();
            }
        }
        break;
    case 2:
        eachJsonLine(contents, [](const Json& line) { (void)ClaudeHistoryRecord::fromJson(line); });
        break;
    case 3:
        eachJsonLine(contents, [](const Json& line) { (void)ClaudePreviewRecord::fromJson(line); });
        break;
    case 4:
        eachJsonLine(contents, [](const Json& line) { (void)ClaudeRecordKind::fromJson(line); });
        break;
    case 5:  // the account profile with the plan's limits
        eachJsonLine(contents, [](const Json& value) { (void)ClaudePlanUsage::planUsage(ClaudeProfile::fromJson(value)); });
        break;
    case 6:
        (void)ClaudeStatusLine::report(bytesFrom(contents), Date{});
        break;
    case 7: {
        std::vector<Bytes> lines;
        for (const auto line : linesOf(contents)) {
            lines.push_back(bytesFrom(line));
        }
        (void)ClaudeQueuedPrompts::fold(lines);
        break;
    }
    default:
        break;
    }
    return 0;
}
