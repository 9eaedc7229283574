/*
 * Fetches a file's stat together with its first bytes, and asks a machine where a path leads. Both
 * scripts mark where their answer ends, so the parsers can tell a cut answer from a short one and
 * throw instead of returning part of it.
 */
#include "KestrowBase/Base64.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/ProjectFileError.h"

#include <algorithm>
#include <chrono>

namespace kestrow::RemoteFileScripts {

using namespace std::chrono_literals;

RemoteFileRequest<std::optional<FilePeek>> peek(const std::string& path, const RemoteFileDialect& dialect) {
    checkAbsolute(path);
    std::string body = prelude() + statFunctions(dialect) + statAnswerFunction();
    // The bytes travel as base64 because the answer is read line by line and a file may hold
    // anything. "#" is not a base64 character, so it can close the block. 8000 bytes become 10,668
    // characters, well within the output limit.
    body += "ks_p=" + shellWord(path) +
            "\n"
            "ks_stat \"$ks_p\"\n"
            "if [ -f \"$ks_p\" ] && [ -r \"$ks_p\" ]; then\n"
            "  printf 'head\\n'\n"
            "  head -c 8000 < \"$ks_p\" 2>/dev/null | base64\n"
            "  printf '#\\n'\n"
            "fi\n"
            "printf 'end\\n'";
    return {RemoteScript::make(std::move(body), startMark()), 15s, 131'072, std::nullopt,
            [dialect](const RemoteRunResult& result) { return parsePeek(result, dialect); }};
}

std::optional<FilePeek> parsePeek(const RemoteRunResult& result, const RemoteFileDialect& dialect) {
    std::vector<std::string> lines;
    for (const Bytes& line : completeLines(result.output)) lines.push_back(text::validUtf8(viewOf(line)));
    // The end mark has to be the last line, or the connection or the script stopped early.
    if (lines.empty() || lines.back() != "end") throw ProjectFileError::failed("the stat stopped part way");
    const std::optional<FileStat> stat = statAnswer(lines.front(), dialect);
    // A stat that reports nothing there is an answer, not an error.
    if (!stat) return std::nullopt;
    FilePeek peek{*stat, {}};
    // The block is missing for a folder or an unreadable file, and the peek then has a stat and an
    // empty head.
    const auto head = std::find(lines.begin(), lines.end(), "head");
    if (head != lines.end()) {
        const auto close = std::find(head + 1, lines.end(), "#");
        if (close == lines.end()) throw ProjectFileError::failed("the file's first bytes were cut off");
        std::string encoded;
        // base64 may wrap its output, so the lines are joined before decoding.
        for (auto line = head + 1; line != close; ++line) encoded += *line;
        const std::optional<Bytes> bytes = base64::decodeIgnoringWhitespace(encoded);
        if (!bytes) throw ProjectFileError::failed("the file's first bytes did not read");
        peek.head = *bytes;
    }
    // The shell's -f test follows links, so bytes can arrive for an entry whose stat is of another
    // kind; they are dropped.
    if (peek.stat.kind != FileStat::Kind::file) peek.head.clear();
    return peek;
}

RemoteFileRequest<std::string> resolve(const std::string& path, const RemoteFileDialect& dialect) {
    checkAbsolute(path);
    std::string body = prelude() + resolveFunction(dialect);
    body += "if ks_resolve " + shellWord(path) +
            "; then printf 'resolved\\n%s\\000' \"$ks_r\"; else printf 'unresolved\\n'; fi";
    return {RemoteScript::make(std::move(body), startMark()), 15s, 65'536, std::nullopt,
            [](const RemoteRunResult& result) { return parseResolve(result); }};
}

std::string parseResolve(const RemoteRunResult& result) {
    const std::string_view output = viewOf(result.output);
    if (output.starts_with("resolved\n")) {
        const std::string_view rest = output.substr(9);
        const std::size_t nul = rest.find('\0');
        // Without its closing NUL the path may have lost its end, and a shortened path could name
        // another place. "resolved", a newline, "/srv/app" and NUL give "/srv/app".
        if (nul == std::string_view::npos) throw ProjectFileError::failed("the resolved path was cut off");
        const std::string_view path = rest.substr(0, nul);
        if (!text::isValidUtf8(path) || !path.starts_with('/')) {
            throw ProjectFileError::failed("the resolved path is not text");
        }
        return std::string(path);
    }
    if (output.starts_with("unresolved\n")) throw ProjectFileError::failed("the path could not be resolved");
    throw ProjectFileError::failed("the computer did not say where the path leads");
}

}  // namespace kestrow::RemoteFileScripts
