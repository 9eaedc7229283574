// What the editor reads of a file and of a person: a file's bytes decoded and written back in
// their own format, a typed line and column, and the comparison of two versions of a text (the
// input's two halves), whose hunks must rebuild both versions.

#include "KestrowCore/Files/TextFile.h"
#include "KestrowCore/Files/TextLocation.h"
#include "KestrowCore/Git/LineDiff.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace kestrow;

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

void roundTrip(std::string_view input) {
    const Bytes bytes(input.begin(), input.end());
    const TextFile file = TextFile::decode(bytes);
    if (const auto written = TextFile::encode(file.text, file.format)) {
        // Written back and read again, the text and its format stay.
        require(TextFile::decode(*written) == file);
    }
}

void location(std::string_view input) {
    const auto parsed = TextLocation::parse(input);
    if (!parsed) return;
    require(parsed->line >= 1);
    require(!parsed->column || *parsed->column >= 1);
    std::string again = std::to_string(parsed->line);
    if (parsed->column) again += ":" + std::to_string(*parsed->column);
    require(TextLocation::parse(again) == parsed);
}

// One version of the text rebuilt from the lines the hunks keep and the lines between them.
std::vector<LineDiff::TextLine> rebuilt(const std::vector<LineDiff::TextLine>& old, const LineDiff::Result& result,
                                        bool newSide) {
    std::vector<LineDiff::TextLine> lines;
    std::size_t next = 0;  // the next line of the old text not yet taken
    for (const auto& hunk : result.hunks) {
        const std::size_t start = std::size_t(hunk.oldCount == 0 ? hunk.oldStart : hunk.oldStart - 1);
        require(start >= next && start <= old.size());
        while (next < start) lines.push_back(old[next++]);
        for (const auto& line : hunk.lines) {
            const bool kept = line.kind == LineDiff::Kind::context ||
                              (newSide ? line.kind == LineDiff::Kind::added : line.kind == LineDiff::Kind::removed);
            if (line.kind != LineDiff::Kind::added) ++next;
            if (kept) lines.push_back({line.text, !line.missingNewline});
        }
    }
    require(next <= old.size());
    while (next < old.size()) lines.push_back(old[next++]);
    return lines;
}

bool sameLines(const std::vector<LineDiff::TextLine>& a, const std::vector<LineDiff::TextLine>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t n = 0; n < a.size(); ++n) {
        if (a[n].text != b[n].text || a[n].terminated != b[n].terminated) return false;
    }
    return true;
}

void compare(std::string_view input) {
    const std::string_view older = input.substr(0, input.size() / 2);
    const std::string_view newer = input.substr(input.size() / 2);
    const LineDiff::Result result = LineDiff::compare(older, newer, 3, 400);
    const auto oldLines = LineDiff::lines(older);
    const auto newLines = LineDiff::lines(newer);
    switch (result.kind) {
        case LineDiff::Result::Kind::identical: require(sameLines(oldLines, newLines)); break;
        case LineDiff::Result::Kind::tooLarge: require(result.tooLarge.oldLines + result.tooLarge.newLines > 400); break;
        case LineDiff::Result::Kind::hunks:
            require(!result.hunks.empty());
            require(sameLines(rebuilt(oldLines, result, false), oldLines));
            require(sameLines(rebuilt(oldLines, result, true), newLines));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip(input);
    location(input);
    compare(input);
    return 0;
}
