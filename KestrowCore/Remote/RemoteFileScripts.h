#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Remote/RemoteCopyStep.h"
#include "KestrowCore/Remote/RemoteFileDialect.h"
#include "KestrowCore/Remote/RemoteFileRequest.h"
#include "KestrowModel/FileMove.h"
#include "KestrowModel/FilePeek.h"
#include "KestrowModel/FileRemoval.h"
#include "KestrowModel/FileStat.h"
#include "KestrowModel/FolderListing.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowModel/ProjectFileListing.h"
#include "KestrowModel/SaveOutcome.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// The file scripts a machine runs, one per operation, each written for the machine's file
// dialect, and the readers of their answers. Every script starts with the same prelude; a path
// enters a script as one single-quoted word, and only after the guards accepted it. Answers are
// raw bytes, cut into records here before anything is decoded, so names holding any byte travel
// whole. Everything is pure.
namespace RemoteFileScripts {

// The most bytes of a file's head that a read or a save script asks for.
inline constexpr std::int64_t headBytes = static_cast<std::int64_t>(FilePeek::headLimit);

// --- Cutting answers into records.

// The pieces each ended by a NUL, empty ones included; bytes after the last NUL are dropped.
std::vector<Bytes> nulParts(const Bytes& data);
// The same with the line feed as terminator.
std::vector<Bytes> completeLines(const Bytes& data);
// The data cut at every occurrence of a non-empty separator: n occurrences give n + 1 pieces.
std::vector<Bytes> split(const Bytes& data, std::string_view separator);
// Records of the form token field token field … token LF, `count` fields each; `partial` when
// the data does not begin with the token or its last record is not whole.
struct TokenRecords {
    std::vector<std::vector<Bytes>> records;
    bool partial = false;
};
TokenRecords tokenRecords(const Bytes& data, std::string_view token, std::size_t count);

// --- What every script shares.

// The five lines every body starts with: the C locale, ks_nl, ks_tab and ks_b64.
std::string prelude();
// The text as one single-quoted shell word.
std::string shellWord(std::string_view text);
// Throw ProjectFileError::failed unless the path is absolute and free of NUL.
void checkAbsolute(const std::string& path);
// checkAbsolute, and no empty, "." or ".." component (so neither "/" nor a trailing "/").
void checkPlain(const std::string& path);
// A case pattern matching the text and nothing else; folding matches ASCII letters in either case.
std::string patternLiteral(std::string_view text, bool foldingCase);
// The alternatives of one case label matching each absolute root and everything below it.
std::string protectedPatterns(const std::vector<std::string>& roots, bool foldingCase);
// A command that answers "denied<TAB>base64 of $ks_e", the error text the failed step left there.
extern const char* const deniedAnswer;
// The shell functions ks_canon and ks_resolve for the dialect's path resolver.
std::string resolveFunction(const RemoteFileDialect& dialect);
// A fragment that resolves an entry's folder, answers "denied" or "protected" for what may not be
// touched, and leaves the entry's full path in ks_f. Needs resolveFunction earlier in the script.
std::string entryChecks(const std::string& path, const std::vector<std::string>& protectedRoots,
                        const RemoteFileDialect& dialect);
// A pipeline stage letting through the first `count` NUL-ended records.
std::string capNUL(std::int64_t count, const RemoteFileDialect& dialect);
bool isHomeOrAbove(const std::string& path, const std::optional<std::string>& home);
// 64 lower-case hexadecimal digits.
std::string sha256(const Bytes& bytes);
// ks_digest FILE: sets ks_h to the file's SHA-256 with the machine's tool, or fails.
std::string digestFunction(RemoteFileTools::Digest digest);
// 20000 as the notices write it, "20,000".
std::string grouped(std::size_t number);
// A fresh start mark, "KESTROW_" and 32 hexadecimal digits.
std::string startMark();

// --- Stat.

// The shell functions ks_st, ks_post and ks_attrs of the dialect's flavour.
std::string statFunctions(const RemoteFileDialect& dialect);
// ks_stat: one answer line "stat<TAB>record", "denied<TAB>base64 of the error" or "none".
std::string statAnswerFunction();
// None when nothing is at the path (links followed; a dangling link describes itself).
RemoteFileRequest<std::optional<FileStat>> stat(const std::string& path, const RemoteFileDialect& dialect);
std::optional<FileStat> parseStat(const RemoteRunResult& result, const RemoteFileDialect& dialect);
std::optional<FileStat> statAnswer(const std::string& line, const RemoteFileDialect& dialect);
std::optional<FileStat> statRecord(const std::string& record, const RemoteFileDialect& dialect);
// The first ten fields of a GNU record.
std::optional<FileStat> gnuStat(const std::vector<std::string>& fields, std::optional<std::string> link);
std::optional<FileStat> gnuStat(std::span<const std::string_view> fields, std::optional<std::string> link);
// BSD fields from the raw mode to the group; writability from the mode for the user, when known.
std::optional<FileStat> bsdStat(const std::vector<std::string>& fields, std::optional<std::uint32_t> uid,
                                const std::set<std::uint32_t>& groups);
std::optional<FileTime> fileTime(std::string_view text);
// The message of a "denied<TAB>base64" line: the error text's last ": " part, or "Permission denied".
std::string deniedWords(const std::string& line);

// --- Folder listing.

// One entry as the answer gave it, before names are decoded and filtered.
struct RawEntry {
    Bytes name{};
    FileStat stat{};
    std::optional<Bytes> resolved{};
    bool hiddenFlag = false;
};
struct Listing {
    std::vector<RawEntry> entries{};
    std::size_t unreadableNames = 0;
    bool isComplete = false;
    // The script's cap was reached.
    bool isCut = false;
};

RemoteFileRequest<FolderListing> list(const std::string& folder, bool showingHidden, const RemoteFileDialect& dialect);
// The same with the sentinel its answer marks resolutions with, for a FolderListingReader that
// reads the answer as it comes.
RemoteFileRequest<FolderListing> list(const std::string& folder, bool showingHidden, const RemoteFileDialect& dialect,
                                      const std::string& sentinel);
std::string listingSentinel();
std::string listBody(const std::string& folder, bool showingHidden, std::int64_t limit, const std::string& sentinel,
                     const RemoteFileDialect& dialect);
FolderListing parseList(const RemoteRunResult& result, const std::string& folder, bool showingHidden,
                        const std::string& sentinel, const RemoteFileDialect& dialect);
Listing bsdListing(const Bytes& data, const std::string& sentinel);

// --- Peek and resolve.

// The stat and, for a regular file the account may read, its first FilePeek::headLimit bytes.
RemoteFileRequest<std::optional<FilePeek>> peek(const std::string& path, const RemoteFileDialect& dialect);
std::optional<FilePeek> parsePeek(const RemoteRunResult& result, const RemoteFileDialect& dialect);
// Where the path leads once every link is followed, as far as it exists.
RemoteFileRequest<std::string> resolve(const std::string& path, const RemoteFileDialect& dialect);
std::string parseResolve(const RemoteRunResult& result);

// --- Read.

// The shell function ks_read: the stat, the bytes (a file past the limit: its first
// FilePeek::headLimit), the stat after, and one more try when the file changed meanwhile.
std::string readFunction(const RemoteFileDialect& dialect);
// The whole file when its size is at most the limit (never under FilePeek::headLimit + 1), else
// its first FilePeek::headLimit bytes; none when nothing is there. Needs the runtime folder.
RemoteFileRequest<std::optional<FileReading>> read(const std::string& path, std::int64_t limit,
                                                   const RemoteFileDialect& dialect);
std::optional<FileReading> parseRead(const RemoteRunResult& result, std::int64_t limit, const RemoteFileDialect& dialect);
// Decodes a gzip-framed read answer.
std::optional<FileReading> reading(const Bytes& answer, std::int64_t limit, const RemoteFileDialect& dialect);

// --- Open File's list of a project folder: git's files in a work tree, else a bounded walk; the
// home folder and those above it are never walked.

RemoteFileRequest<ProjectFileListing> listProject(const std::string& folder, bool showingHidden,
                                                  const RemoteFileDialect& dialect);
ProjectFileListing parseProjectList(const RemoteRunResult& result, const std::string& token, bool showingHidden);

// --- Save: the bytes follow the script on its channel, land in a staging file beside the resolved target
// and replace it only when the file on disk is still the one expected.

// What a save answered; the stat only for a save that landed and could say so.
struct RemoteSaveAnswer {
    SaveOutcome outcome{};
    std::optional<FileStat> stat{};
    bool operator==(const RemoteSaveAnswer&) const = default;
};

// A changed file comes back for comparison when it is at most `currentLimit` bytes (never under
// FilePeek::headLimit + 1). Needs a digest tool, a base64 decoder and the runtime folder.
RemoteFileRequest<RemoteSaveAnswer> save(const Bytes& bytes, const std::string& path, const SaveExpectation& expectation,
                                         bool splittingHardLinks, bool droppingAccessList,
                                         const std::vector<std::string>& protectedRoots, std::int64_t currentLimit,
                                         const RemoteFileDialect& dialect);
RemoteSaveAnswer parseSave(const RemoteRunResult& result, std::int64_t limit, const RemoteFileDialect& dialect);

// --- Create, move and remove. Nothing is ever made over, or moved onto, an existing entry.

RemoteFileRequest<FileStat> createEmpty(const std::string& path, const std::vector<std::string>& protectedRoots,
                                        const RemoteFileDialect& dialect);
// Makes missing parent folders too.
RemoteFileRequest<FileStat> createFolder(const std::string& path, const std::vector<std::string>& protectedRoots,
                                         const RemoteFileDialect& dialect);
RemoteFileRequest<FileMove> move(const std::string& source, const std::string& destination,
                                 const std::vector<std::string>& protectedRoots, const RemoteFileDialect& dialect);
// After a lost answer: the move, when the source's name is gone and the destination's is there.
RemoteFileRequest<std::optional<FileMove>> moveLanded(const std::string& source, const std::string& destination,
                                                      const RemoteFileDialect& dialect);
// Deletes for good, a folder with all it holds; a link itself, not its target.
RemoteFileRequest<FileRemoval> remove(const std::string& path, const std::vector<std::string>& protectedRoots,
                                      const RemoteFileDialect& dialect);
RemoteFileRequest<std::optional<FileRemoval>> removeLanded(const std::string& path, const RemoteFileDialect& dialect);
FileStat parseCreate(const RemoteRunResult& result, const RemoteFileDialect& dialect);
FileMove parseMove(const RemoteRunResult& result);
FileRemoval parseRemove(const RemoteRunResult& result);
// The paths after "<word> LF", each ended by NUL; `act` words the failures ("move", "removal").
std::vector<std::string> changedPaths(const Bytes& output, std::string_view word, std::size_t count,
                                      std::string_view act);
// Whether a reader failed because its answer was lost or cut short, so the act may have landed.
bool isCutAnswer(const ProjectFileError& error);

// --- Uploads: a staging folder made beside the target, its contents written in chunks of steps
// (each file proven by its digest), then one move into place. A replaced entry is first set
// aside inside the staging folder and put back when the move fails, so it is deleted only once
// the copy stands in its place.

// The staging folder's path, as the machine resolved it. Replacing only lets the finish replace.
RemoteFileRequest<std::string> copyBegin(const std::string& target, const std::string& stagingName, bool replacing,
                                         const std::vector<std::string>& protectedRoots,
                                         const RemoteFileDialect& dialect);
RemoteFileRequest<void> copyChunk(const std::vector<RemoteCopyStep>& steps, const std::string& staging,
                                  const RemoteFileDialect& dialect);
// Folder modes are (path inside the staging folder, mode), deepest first.
RemoteFileRequest<RemoteCopyLanding> copyFinish(const std::string& staging, const std::string& target, bool replacing,
                                                const std::vector<std::pair<std::string, std::uint16_t>>& folderModes,
                                                const std::vector<std::string>& protectedRoots,
                                                const RemoteFileDialect& dialect);
// After a finish lost its answer: the landing, when the staged item left the staging folder and
// something stands at the target (the leftovers then go); none otherwise, and an entry the
// finish had set aside goes back to the target when nothing took its place.
RemoteFileRequest<std::optional<RemoteCopyLanding>> copyLanded(const std::string& staging, const std::string& target,
                                                               const RemoteFileDialect& dialect);
// Whether the staging folder is gone.
RemoteFileRequest<bool> copyAbandon(const std::string& staging);
std::string parseCopyBegin(const Bytes& output);
void parseCopyStep(const Bytes& output);
RemoteCopyLanding parseCopyFinish(const Bytes& output);
std::optional<RemoteCopyLanding> parseCopyLanded(const Bytes& output);
bool parseCopyAbandon(const Bytes& output);
// The finish could neither move the copy into place nor put back the entry it had set aside
// (something else took the target meanwhile): that entry is kept in the staging folder, which
// must then never be removed.
bool keepsReplacedEntry(const ProjectFileError& error);
// That entry was moved beside the target under a name of its own, which the error names; the
// staging folder is gone.
bool keepsReplacedEntryBeside(const ProjectFileError& error);

}  // namespace RemoteFileScripts

}  // namespace kestrow
