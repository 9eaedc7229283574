/*
 * Carries a copy to a remote machine as a series of shell scripts and reads what they print.
 * copyBegin makes a staging folder beside the target, copyChunk fills it and seals the files, and
 * copyFinish moves the finished item into place; copyLanded works out from the disk whether that
 * move happened, and copyAbandon deletes the staging folder. That folder and its path are what the
 * scripts share. They report refusals as answer words with exit 0, so the parsers go by the words
 * printed.
 */
#include "KestrowBase/Base64.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowModel/RemoteStagingFile.h"

#include <algorithm>
#include <chrono>

namespace kestrow::RemoteFileScripts {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t answerLimit = 65'536;
// Where the finish sets aside the entry a copy replaces, inside the copy's staging folder.
constexpr const char* setAside = ".kestrow-replaced";
// keepsReplacedEntry and keepsReplacedEntryBeside recognise the error by this text, so the
// messages parseCopyFinish builds on it must change together with them.
constexpr std::string_view keptWords = "something else was put there meanwhile; the item it replaced is kept";

// The replaced entry goes with the staging folder: folders in it that their account made
// read-only are opened first so that nothing of it is left behind (a link is never followed).
constexpr const char* clearingSetAside =
    "{ [ -h \"$ks_o\" ] || [ ! -d \"$ks_o\" ]; } || chmod -R u+w -- \"$ks_o\" 2>/dev/null\n";

// Only the nine permission bits go through; setuid, setgid and sticky are masked off. Digits are
// put in front as they come: 0755 is 493, which gives 5, then 5, then 7, so "755". Zero has its
// own return because the loop would leave chmod an empty word.
std::string octal(std::uint16_t mode) {
    const unsigned bits = mode & 0777u;
    if (bits == 0) return "0";
    std::string digits;
    for (unsigned rest = bits; rest != 0; rest /= 8) digits.insert(digits.begin(), static_cast<char>('0' + rest % 8));
    return digits;
}

// With -n an existing target is left alone, and mv may still report success, so the scripts test
// whether the source is still there. With -T a folder already at the target name is not entered;
// plain mv would put the item inside it.
std::string moveCommand(const RemoteFileDialect& dialect) {
    return dialect.moveRefusesFolders ? "mv -n -T --" : "mv -n --";
}

// A step's path inside the staging folder: plain names only, so no step reaches outside it.
void checkInside(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        throw ProjectFileError::failed(quotedForRefusal(path) + " is not a plain path to a file");
    }
    // The slash is added because checkPlain takes absolute paths. It then also refuses "a//b",
    // "a/" and "a/../b".
    checkPlain("/" + path);
}

// The opening of chunk and finish scripts: the staging folder must still be the folder the begin
// made (not a link put in its place); a failing tool's error text goes to a file of its own.
std::string stagingOpening(const std::string& staging) {
    checkPlain(FilePathText::trimmed(staging));
    if (!RemoteStagingFile::isStagingName(FilePathText::name(staging))) throw ProjectFileError::failed("not a staging folder");
    // A link to a folder passes -d, hence the -h test as well. ks_fail reads the tool's message
    // into ks_e, removes the error file and prints the denied answer; that answer calls ks_b64, so
    // the prelude has to stand earlier in the script.
    return "ks_s=" + shellWord(staging) +
           "\n"
           "{ [ -d \"$ks_s\" ] && [ ! -h \"$ks_s\" ]; } || { printf 'gone\\n'; exit 0; }\n"
           "ks_x=$ks_s/.kestrow-error-" + RemoteToken::make("") +
           "\n"
           "ks_fail() { ks_e=$(cat -- \"$ks_x\" 2>/dev/null); rm -f -- \"$ks_x\"; " + deniedAnswer + "; exit 0; }\n";
}

// Resolves the target's folder into ks_t and refuses what may not be made there.
std::string targetChecks(const std::string& target, const std::vector<std::string>& roots,
                         const RemoteFileDialect& dialect) {
    return "ks_resolve " + shellWord(FilePathText::parent(target)) +
           " || { printf 'nofolder\\n'; exit 0; }\n"
           "ks_t=${ks_r%/}/" + shellWord(FilePathText::name(target)) +
           "\n"
           "case $ks_t in */../*|*/./*) printf 'denied\\t\\n'; exit 0 ;; esac\n"
           "case $ks_t in " + protectedPatterns(roots, !dialect.isCaseSensitive) +
           ") printf 'protected\\n'; exit 0 ;; esac\n"
           "[ -d \"${ks_t%/*}/\" ] || { printf 'nofolder\\n'; exit 0; }\n";
}

// Turns one step into lines that end the script when the step fails. The order comes from the
// caller: a folder before what goes into it, a first piece before its followers, and the seal
// after the last piece, since it takes the digest of the whole file.
std::string stepLines(const RemoteCopyStep& step, const RemoteFileDialect& dialect) {
    const auto at = [](const std::string& path) {
        checkInside(path);
        return "\"$ks_s\"/" + shellWord(path);
    };
    if (const auto* folder = std::get_if<RemoteCopyStep::Folder>(&step.step)) {
        return "mkdir -- " + at(folder->path) + " 2>\"$ks_x\" || ks_fail\n";
    }
    if (const auto* link = std::get_if<RemoteCopyStep::Link>(&step.step)) {
        // A NUL can be part of neither a shell word nor a link. The rest of the link's text is
        // stored as given.
        if (link->target.find('\0') != std::string::npos) throw ProjectFileError::failed("a link's text holds a NUL");
        return "ln -s -- " + shellWord(link->target) + " " + at(link->path) + " 2>\"$ks_x\" || ks_fail\n";
    }
    if (const auto* piece = std::get_if<RemoteCopyStep::Piece>(&step.step)) {
        const std::string path = at(piece->path);
        // An empty first piece must still create the file; an empty later one adds nothing. set -C
        // makes > fail on an existing file, and the parentheses keep that option from the rest of
        // the script.
        if (piece->bytes.empty()) return piece->first ? "(set -C; : > " + path + ") 2>\"$ks_x\" || ks_fail\n" : "";
        const RemoteScript::HereDocument document = RemoteScript::hereDocument(base64::encodeInLines(piece->bytes));
        // copyChunk has already refused a dialect without a decoder, so the optional holds a value
        // here.
        const std::string decode = "base64 " + *dialect.base64Decode;
        const std::string write = piece->first ? "(set -C; exec " + decode + " > " + path + ")"
                                               : "(exec " + decode + " >> " + path + ")";
        // The here-document's lines have to start right after the line that holds its redirection,
        // so they follow ks_fail. Base64 lets bytes such as NUL travel in the script's text.
        return write + " 2>\"$ks_x\" " + document.redirection + " || ks_fail\n" + document.lines;
    }
    const auto& seal = std::get<RemoteCopyStep::Seal>(step.step);
    const std::string path = at(seal.path);
    // The digest goes into single quotes as it is and is compared as text, so only 64 lower-case
    // hex digits pass; upper case would not match what the tools print.
    const bool digestOK = seal.digest.size() == 64 && std::all_of(seal.digest.begin(), seal.digest.end(), [](char c) {
                              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                          });
    if (!digestOK) throw ProjectFileError::failed("a file's digest is not a SHA-256");
    // A digest that could not be taken becomes an empty ks_h, which differs from the 64 digits and
    // so answers corrupt. chmod comes last because a mode without read permission could stop the
    // digest from being taken.
    return "ks_digest " + path + " || ks_h=\n[ \"$ks_h\" = '" + seal.digest +
           "' ] || { printf 'corrupt\\n'; exit 0; }\n"
           "chmod -- " + octal(seal.mode) + " " + path + " 2>\"$ks_x\" || ks_fail\n";
}

// Four characters for every three bytes begun, plus a line break for every 76 characters begun:
// 100 bytes make 136 characters and 2 breaks, 138 in all.
std::int64_t base64Length(std::size_t bytes) {
    const auto characters = static_cast<std::int64_t>((bytes + 2) / 3 * 4);
    return characters + (characters + 75) / 76;
}

// Only a line that was ended counts. Without one the result is empty and matches no answer word.
std::string firstLine(const Bytes& output) {
    const std::vector<Bytes> lines = completeLines(output);
    return lines.empty() ? std::string() : text::validUtf8(viewOf(lines.front()));
}

}  // namespace

// The staging folder is made in the target's own resolved parent, so the finish only moves the
// item up one level. mkdir without -p fails if the name is taken, and mode 700 keeps other
// ordinary accounts out. The resolved path comes back ended by a NUL, since a path may hold line
// breaks.
RemoteFileRequest<std::string> copyBegin(const std::string& target, const std::string& stagingName, bool replacing,
                                         const std::vector<std::string>& protectedRoots,
                                         const RemoteFileDialect& dialect) {
    const std::string path = FilePathText::trimmed(target);
    checkPlain(path);
    if (!RemoteStagingFile::isStagingName(stagingName)) throw ProjectFileError::failed("the copy had no staging name");
    std::string body = prelude() + resolveFunction(dialect);
    // This also refuses an entry that contains something protected; targetChecks looks only for
    // targets at or under a protected root.
    if (replacing) body += entryChecks(path, protectedRoots, dialect);
    body += targetChecks(path, protectedRoots, dialect);
    // -e is false for a link whose target is missing, so -h is asked too. copyFinish tests again,
    // because the name can be taken in between.
    body += replacing ? ":\n" : "if [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; then printf 'exists\\n'; exit 0; fi\n";
    body += "ks_s=${ks_t%/*}/" + stagingName + "\n";
    body += std::string("ks_e=$(mkdir -m 700 -- \"$ks_s\" 2>&1) || { ") + deniedAnswer + "; exit 0; }\n";
    body += "printf 'ready\\n%s\\000' \"$ks_s\"";
    return {RemoteScript::make(std::move(body), startMark()), 20s, answerLimit, std::nullopt,
            [](const RemoteRunResult& result) { return parseCopyBegin(result.output); }};
}

// A chunk has to run once: a second run is refused where a folder or first piece already exists,
// and a later piece would be appended twice, which the seal's digest then answers as corrupt.
RemoteFileRequest<void> copyChunk(const std::vector<RemoteCopyStep>& steps, const std::string& staging,
                                  const RemoteFileDialect& dialect) {
    const std::string opening = stagingOpening(staging);
    if (!dialect.digest) throw ProjectFileError::readOnly("sha256sum, shasum or openssl was not found");
    if (!dialect.base64Decode) throw ProjectFileError::readOnly("base64 cannot decode there");
    // The steps use ks_digest, ks_s, ks_x and ks_fail, so the lines that define them go first.
    std::string body = prelude() + digestFunction(*dialect.digest) + opening;
    std::int64_t characters = 0, sealed = 0;
    for (const RemoteCopyStep& step : steps) {
        body += stepLines(step, dialect);
        if (const auto* piece = std::get_if<RemoteCopyStep::Piece>(&step.step)) characters += base64Length(piece->bytes.size());
        if (const auto* seal = std::get_if<RemoteCopyStep::Seal>(&step.step)) sealed += seal->size;
    }
    // Redirecting to ks_x creates the error file even when nothing failed, so a good run removes
    // it too.
    body += "rm -f -- \"$ks_x\"\nprintf 'ok\\n'";
    // Two seconds are added per full 1,048,576 base64 characters and one per full 52,428,800
    // sealed bytes. A piece of 3,145,728 bytes makes 4,249,493 characters, so 20 + 2 * 4 = 28
    // seconds. Sealed sizes count apart because a seal reads the whole file, including pieces sent
    // in earlier chunks.
    const auto timeout = std::chrono::seconds(20 + 2 * (characters / 1'048'576) + sealed / 52'428'800);
    return {RemoteScript::make(std::move(body), startMark()), timeout, answerLimit, std::nullopt,
            [](const RemoteRunResult& result) { parseCopyStep(result.output); }};
}

namespace {

// The entry a replace set aside, when another writer took its place meanwhile: moved beside the
// target under a free name the person sees ("doc (replaced).txt", "doc (replaced 2).txt", …; a
// folder keeps its whole name), and the staging folder goes. Where no such name can be taken it
// stays in the staging folder, which the answer "held" names.
std::string keptBeside(const std::string& mv) {
    // "doc.txt" splits into "doc" and ".txt", and "a.tar.gz" into "a.tar" and ".gz". The pattern
    // wants a character before the dot, so ".profile" stays whole and becomes ".profile
    // (replaced)".
    std::string text;
    text += "      ks_b=${ks_t##*/}; ks_d=${ks_t%/*}; ks_x2=\n";
    text += "      if [ ! -d \"$ks_o\" ]; then case $ks_b in ?*.*) ks_x2=.${ks_b##*.}; ks_b=${ks_b%.*} ;; esac; fi\n";
    text += "      ks_n=1\n";
    text += "      while [ \"$ks_n\" -le 20 ]; do\n";
    text += "        if [ \"$ks_n\" = 1 ]; then ks_k=\"$ks_d/$ks_b (replaced)$ks_x2\"; else ks_k=\"$ks_d/$ks_b (replaced $ks_n)$ks_x2\"; fi\n";
    text += "        if ! { [ -e \"$ks_k\" ] || [ -h \"$ks_k\" ]; }; then\n";
    text += "          " + mv + " \"$ks_o\" \"$ks_k\" 2>/dev/null\n";
    // Another writer can take the name between the test and the move, and mv -n then skips it.
    // Success is therefore read from the set-aside entry being gone, and ks_k still holds the name
    // it got.
    text += "          { [ -e \"$ks_o\" ] || [ -h \"$ks_o\" ]; } || break\n";
    text += "        fi\n";
    text += "        ks_n=$((ks_n + 1))\n";
    text += "      done\n";
    // This exit must come before the rm: the entry still lies in the staging folder and would be
    // deleted with it.
    text += "      if [ -e \"$ks_o\" ] || [ -h \"$ks_o\" ]; then printf 'held\\n'; exit 0; fi\n";
    text += "      rm -rf -- \"$ks_s\"\n";
    text += "      printf 'held\\t\\n%s\\000' \"$ks_k\"; exit 0\n";
    return text;
}

}  // namespace

// Swaps the staged item in by renaming: an existing target is first moved to ks_o, then the item
// takes its name, and only then is the old entry deleted. If the second move fails, the old entry
// goes back or is kept beside the target.
RemoteFileRequest<RemoteCopyLanding> copyFinish(const std::string& staging, const std::string& target, bool replacing,
                                                const std::vector<std::pair<std::string, std::uint16_t>>& folderModes,
                                                const std::vector<std::string>& protectedRoots,
                                                const RemoteFileDialect& dialect) {
    const std::string path = FilePathText::trimmed(target);
    checkPlain(path);
    const std::string opening = stagingOpening(staging);
    const std::string name = FilePathText::name(path);
    const std::string staged = "\"$ks_s\"/" + shellWord(name);
    const std::string mv = moveCommand(dialect);
    std::string body = prelude() + resolveFunction(dialect);
    if (replacing) body += entryChecks(path, protectedRoots, dialect);
    // entryChecks uses ks_x as a scratch variable, so the opening, which sets ks_x to the error
    // file, has to come after it.
    body += opening;
    // The copy's own top folder keeps the mode it was made with until it has moved: a folder the
    // account may not write cannot be moved into another folder.
    std::optional<std::uint16_t> topMode;
    for (const auto& [folder, mode] : folderModes) {
        checkInside(folder);
        if (folder == name) {
            topMode = mode;
            continue;
        }
        // Modes are applied in the order given. A parent that loses its search permission would
        // block the chmod of a folder inside it, so deeper folders need to come first.
        body += "chmod -- " + octal(mode) + " \"$ks_s\"/" + shellWord(folder) + " 2>\"$ks_x\" || ks_fail\n";
    }
    body += "{ [ -e " + staged + " ] || [ -h " + staged + " ]; } || { printf 'gone\\n'; exit 0; }\n";
    body += targetChecks(path, protectedRoots, dialect);
    body += "ks_rep=\nks_o=$ks_s/" + std::string(setAside) + "\n";
    body += "if [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; then\n";
    if (replacing) {
        // The status of mv is not used; the next line looks whether the target name is still
        // occupied. ks_e keeps the message for the denied answer.
        body += "  ks_e=$(" + mv + " \"$ks_t\" \"$ks_o\" 2>&1)\n";
        body += std::string("  if [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; then ") + deniedAnswer + "; exit 0; fi\n";
        body += "  ks_rep=replaced\n";
    } else {
        body += "  printf 'exists\\n'; exit 0\n";
    }
    body += "fi\n";
    body += "ks_e=$(" + mv + " " + staged + " \"$ks_t\" 2>&1)\n";
    body += "if [ -e " + staged + " ] || [ -h " + staged + " ]; then\n";
    // ks_w is settled before the old entry is put back. Afterwards the target would exist again
    // and a denied move would be answered as exists.
    body += "  if [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; then ks_w=exists; else ks_w=\"denied$ks_tab$(printf '%s' \"$ks_e\" | ks_b64)\"; fi\n";
    body += "  if [ -n \"$ks_rep\" ]; then\n";
    body += "    { [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; } || " + mv + " \"$ks_o\" \"$ks_t\" 2>/dev/null\n";
    // keptBeside ends the script itself, so ks_w is printed only when no set-aside entry is left
    // over.
    body += "    if [ -e \"$ks_o\" ] || [ -h \"$ks_o\" ]; then\n" + keptBeside(mv) + "    fi\n";
    body += "  fi\n";
    body += "  printf '%s\\n' \"$ks_w\"; exit 0\n";
    body += "fi\n";
    // By now the copy is in place, so a failing chmod does not turn the answer into a refusal.
    if (topMode) body += "chmod -- " + octal(*topMode) + " \"$ks_t\" 2>/dev/null\n";
    body += clearingSetAside;
    body += "rm -rf -- \"$ks_s\"\n";
    body += "printf 'copied\\t%s\\n%s\\000' \"$ks_rep\" \"$ks_t\"";
    return {RemoteScript::make(std::move(body), startMark()), 300s, answerLimit, std::nullopt,
            [](const RemoteRunResult& result) { return parseCopyFinish(result.output); }};
}

// Infers the outcome: the staged item gone and something at the target means the copy landed, and
// the clearing is then completed. Anything else answers unknown, also when the old entry has just
// been put back, because the new one is still not there.
RemoteFileRequest<std::optional<RemoteCopyLanding>> copyLanded(const std::string& staging, const std::string& target,
                                                               const RemoteFileDialect& dialect) {
    const std::string path = FilePathText::trimmed(target);
    checkPlain(path);
    checkPlain(FilePathText::trimmed(staging));
    if (!RemoteStagingFile::isStagingName(FilePathText::name(staging))) throw ProjectFileError::failed("not a staging folder");
    const std::string staged = "\"$ks_s\"/" + shellWord(FilePathText::name(path));
    const std::string mv = moveCommand(dialect);
    std::string body = prelude() + resolveFunction(dialect);
    body += "ks_resolve " + shellWord(FilePathText::parent(path)) + " || { printf 'unknown\\n'; exit 0; }\n";
    body += "ks_t=${ks_r%/}/" + shellWord(FilePathText::name(path)) + "\n";
    body += "ks_s=" + shellWord(FilePathText::trimmed(staging)) + "\nks_o=$ks_s/" + setAside + "\n";
    body += "if [ ! -e " + staged + " ] && [ ! -h " + staged + " ] && { [ -e \"$ks_t\" ] || [ -h \"$ks_t\" ]; }; then\n";
    body += "  ks_rep=\n";
    // The set-aside entry is the evidence of a replacement, so it is looked for before the staging
    // folder is removed.
    body += "  if [ -e \"$ks_o\" ] || [ -h \"$ks_o\" ]; then ks_rep=replaced; fi\n";
    body += "  " + std::string(clearingSetAside);
    body += "  rm -rf -- \"$ks_s\" 2>/dev/null\n";
    body += "  printf 'copied\\t%s\\n%s\\000' \"$ks_rep\" \"$ks_t\"\n";
    body += "else\n";
    // An entry set aside while the target name is empty means the swap stopped halfway, so the old
    // entry returns to its name.
    body += "  if [ -d \"$ks_s\" ] && [ ! -h \"$ks_s\" ] && { [ -e \"$ks_o\" ] || [ -h \"$ks_o\" ]; } && [ ! -e \"$ks_t\" ] && [ ! -h \"$ks_t\" ]; then\n";
    body += "    " + mv + " \"$ks_o\" \"$ks_t\" 2>/dev/null\n";
    body += "  fi\n";
    body += "  printf 'unknown\\n'\n";
    body += "fi";
    return {RemoteScript::make(std::move(body), startMark()), 15s, answerLimit, std::nullopt,
            [](const RemoteRunResult& result) { return parseCopyLanded(result.output); }};
}

// Whatever the folder holds goes with it, including a set-aside entry that a finish left there.
// The answer comes from looking afterwards, so a folder that was already gone counts as removed.
RemoteFileRequest<bool> copyAbandon(const std::string& staging) {
    const std::string path = FilePathText::trimmed(staging);
    checkPlain(path);
    if (!RemoteStagingFile::isStagingName(FilePathText::name(path))) throw ProjectFileError::failed("not a staging folder");
    const std::string word = shellWord(path);
    std::string body = prelude();
    body += "rm -rf -- " + word + " 2>/dev/null\n";
    body += "if [ -e " + word + " ] || [ -h " + word + " ]; then printf 'kept\\n'; else printf 'removed\\n'; fi";
    return {RemoteScript::make(std::move(body), startMark()), 300s, 4'096, std::nullopt,
            [](const RemoteRunResult& result) { return parseCopyAbandon(result.output); }};
}

std::string parseCopyBegin(const Bytes& output) {
    return changedPaths(output, "ready", 1, "copy").front();
}

void parseCopyStep(const Bytes& output) {
    const std::vector<Bytes> lines = completeLines(output);
    if (lines.empty()) throw ProjectFileError::failed("the copy did not answer");
    const std::string line = text::validUtf8(viewOf(lines.front()));
    if (line == "ok") return;
    if (line == "corrupt") throw ProjectFileError::corrupt();
    if (line == "gone") throw ProjectFileError::failed("the copy\u2019s folder there was removed while it was being written");
    if (line == "denied" || line.starts_with("denied\t")) throw ProjectFileError::failed(deniedWords(line));
    throw ProjectFileError::failed("the copy answered something else");
}

// "copied" is printed only after the move, so a damaged answer behind it still says that the copy
// was done. The other answers are refusals and end in a throw.
RemoteCopyLanding parseCopyFinish(const Bytes& output) {
    const std::string_view answer = viewOf(output);
    if (answer.starts_with("copied\t")) {
        const std::size_t lineEnd = answer.find('\n');
        if (lineEnd == std::string_view::npos) throw ProjectFileError::failed("the copy was done, but its answer was cut off");
        // 7 is the length of "copied" and its tab. In "copied\treplaced\n/srv/doc.txt\0" the line
        // ends at 15, so 8 characters are compared and the path starts at 16.
        const bool replaced = answer.substr(7, lineEnd - 7) == "replaced";
        // nulParts drops a path that lacks its closing NUL, so a shortened path is not taken for
        // the whole one.
        const std::vector<Bytes> parts = nulParts(Bytes(output.begin() + static_cast<std::ptrdiff_t>(lineEnd + 1), output.end()));
        if (parts.empty()) throw ProjectFileError::failed("the copy was done, but its answer was cut off");
        const std::string path = stringOf(parts.front());
        if (!text::isValidUtf8(path) || !path.starts_with('/')) {
            throw ProjectFileError::failed("the copy was done, but its answer is not a path");
        }
        return {path, replaced};
    }
    const std::string line = firstLine(output);
    if (line == "gone") throw ProjectFileError::failed("the copy\u2019s folder there was removed before it could be put in place");
    if (line == "held") throw ProjectFileError::failed(std::string(keptWords) + " beside it");
    // The tab tells this answer from the bare "held" above; the path starts after its 6
    // characters.
    if (answer.starts_with("held\t\n")) {
        const std::vector<Bytes> parts = nulParts(Bytes(output.begin() + 6, output.end()));
        const std::string path = parts.empty() ? std::string() : stringOf(parts.front());
        if (!text::isValidUtf8(path) || !path.starts_with('/')) throw ProjectFileError::failed(std::string(keptWords) + " beside it");
        throw ProjectFileError::failed(std::string(keptWords) + " beside it, as " + quotedForRefusal(FilePathText::name(path)));
    }
    // Called for the refusals it throws; its result is not used.
    changedPaths(output, "copied", 1, "copy");
    throw ProjectFileError::failed("the copy answered something else");
}

// A copied answer that was cut off still throws through parseCopyFinish; it does not become
// nullopt.
std::optional<RemoteCopyLanding> parseCopyLanded(const Bytes& output) {
    if (!viewOf(output).starts_with("copied\t")) return std::nullopt;
    return parseCopyFinish(output);
}

bool parseCopyAbandon(const Bytes& output) {
    return viewOf(output).starts_with("removed\n");
}

bool keepsReplacedEntry(const ProjectFileError& error) {
    return error.kind() == ProjectFileError::Kind::failed && error.text().starts_with(keptWords);
}

// True only when the message gives the name the entry now has beside the target. When only
// keepsReplacedEntry is true, the entry may still be in the staging folder, and copyAbandon would
// delete it.
bool keepsReplacedEntryBeside(const ProjectFileError& error) {
    return keepsReplacedEntry(error) && error.text().starts_with(std::string(keptWords) + " beside it, as ");
}

}  // namespace kestrow::RemoteFileScripts
