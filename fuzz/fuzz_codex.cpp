// Codex's rollout files as the provider decodes them: the first two bytes choose the decoder.

#include "fuzz/FuzzInput.h"
#include "KestrowBase/JsonCutStrings.h"
#include "KestrowProviders/Codex/CodexRecords.h"
#include "KestrowProviders/Codex/CodexTurn.h"

#include <array>
#include <string>

using namespace kestrow;
using namespace kestrow::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The count goes with the cases below, 6 for 0 to 5, so a new case needs a higher count too.
    const auto [choice, contents] = chosenInput(data, size, 6);
    switch (choice) {
    case 0:
        eachJsonLine(contents, [](const Json& line) { (void)CodexSessionMeta::fromJson(line); });
        break;
    case 1:
        eachJsonLine(contents, [](const Json& line) { (void)CodexEventRecord::fromJson(line); });
        // A record read straight from a line's members is the one its parse gives, at either cut.
        for (const auto line : linesOf(contents)) {
            // The largest size_t leaves no string long enough to be cut, while 8 makes cuts common
            // even in small inputs.
            for (const std::size_t most : {std::size_t{8}, std::string::npos}) {
                // The check runs one way: a line the direct reader declines is passed over, even
                // if the parse would accept it.
                if (const auto direct = CodexEventRecord::fromMembers(line, most)) {
                    // Both readings must get the same limit, and a top-level member the record
                    // starts to use has to be named here as well.
                    const auto parsed = json::parseMendingMembersCut(line, std::array<std::string_view, 3>{"type", "timestamp", "payload"}, most);
                    // A failed parse after a direct success counts as a mismatch, and testing it
                    // first keeps the dereference valid.
                    if (!parsed || CodexEventRecord::fromJson(*parsed) != *direct) __builtin_trap();
                }
            }
        }
        break;
    case 2:
        eachJsonLine(contents, [](const Json& line) { (void)CodexPreviewRecord::fromJson(line); });
        break;
    case 3:
        eachJsonLine(contents, [](const Json& line) { (void)CodexIndexRecord::fromJson(line); });
        break;
    case 4:
        eachJsonLine(contents, [](const Json& line) { (void)CodexTokenCount::fromJson(line); });
        break;
    case 5:
        eachJsonLine(contents, [](const Json& line) { (void)CodexTurnRecord::fromJson(line); });
        // The marker search takes raw text, so lines that are not JSON reach it too.
        for (const auto line : linesOf(contents)) {
            (void)CodexTurn::mentionsMarker(line);
        }
        break;
    default:
        break;
    }
    return 0;
}
