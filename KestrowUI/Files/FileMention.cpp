/*
 * Builds the text that names files in an agent's prompt. Both text() overloads choose a spelling
 * for each path, relative to the working directory where possible, and pass it to written(), which
 * refuses, quotes and prefixes it. joinedPieces() then puts the pieces together, or gives up if
 * one was refused.
 */
#include "KestrowUI/Files/FileMention.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kestrow {

namespace {

// The scalar values Unicode counts as white space beyond ASCII's.
constexpr std::array<std::uint32_t, 18> wideSpaces{0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                                                   0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F};

// The scalars of the path, an ill-formed sequence standing as U+FFFD (neither space nor control).
std::vector<char32_t> scalars(const std::string& text) {
    return text::codePoints(text::validUtf8(text)).value_or(std::vector<char32_t>{});
}

// Tab to carriage return (0x09 to 0x0D) count here, but written() has refused those as controls
// before it asks about quoting.
bool isWhiteSpace(char32_t scalar) {
    return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x3000 ||
           std::find(wideSpaces.begin(), wideSpaces.end(), scalar) != wideSpaces.end();
}

// A C0 control or DEL: in a live prompt it would act (a line break submits, ESC starts a key)
// rather than be read as part of the name.
bool isControl(char32_t scalar) { return scalar < 0x20 || scalar == 0x7F; }

// One refused path voids the whole text, so no file is dropped silently. An empty list gives an
// empty string, which is not the same as none.
std::optional<std::string> joinedPieces(const std::vector<std::optional<std::string>>& pieces) {
    std::string text;
    for (const auto& piece : pieces) {
        if (!piece) return std::nullopt;
        text += *piece + " ";
    }
    return text;
}

}  // namespace

std::optional<std::string> FileMention::written(const std::string& path, ProviderID provider) {
    const auto all = scalars(path);
    if (std::any_of(all.begin(), all.end(), isControl)) return std::nullopt;
    const bool quoted = std::any_of(all.begin(), all.end(), isWhiteSpace);
    // Built from the path as given; the decoded scalars serve only for the tests. For Claude "my
    // file.txt" becomes @"my file.txt", with the sign outside the quotes.
    std::string text = quoted ? "\"" + path + "\"" : path;
    return provider == ProviderID::claude ? "@" + text : text;
}

std::optional<std::string> FileMention::text(const std::vector<std::string>& paths, ProviderID provider,
                                             const std::string& workingDirectory) {
    std::vector<std::optional<std::string>> pieces;
    const std::string folder = FilePaths::standardized(workingDirectory).string();
    for (const std::string& path : paths) {
        // Both sides are standardized so that they compare alike. In /w/app the file
        // /w/app/src/a.cpp becomes src/a.cpp, while the folder itself has an empty relative path
        // and stays absolute.
        const std::string absolute = FilePaths::standardized(path).string();
        auto inside = FilePathText::relative(absolute, folder);
        pieces.push_back(written(inside && !inside->empty() ? *inside : absolute, provider));
    }
    return joinedPieces(pieces);
}

std::optional<std::string> FileMention::text(const std::vector<MachineFile>& files, ProviderID provider,
                                             const std::string& workingDirectory) {
    std::vector<std::optional<std::string>> pieces;
    for (const MachineFile& file : files) {
        std::optional<std::string> chosen;
        // The path as given is tried first, then the resolved one, which may lie inside the folder
        // when the given one does not. If neither does, the given path is written.
        for (const auto& candidate : {std::optional(file.path), file.resolved}) {
            if (!candidate) continue;
            if (auto inside = FilePathText::relative(*candidate, workingDirectory); inside && !inside->empty()) {
                chosen = *inside;
                break;
            }
        }
        pieces.push_back(written(chosen.value_or(FilePathText::trimmed(file.path)), provider));
    }
    return joinedPieces(pieces);
}

}  // namespace kestrow
