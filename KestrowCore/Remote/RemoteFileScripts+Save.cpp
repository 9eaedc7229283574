#include "KestrowBase/Base64.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace kestrow::RemoteFileScripts {

namespace {


const std::string attributeCopy = "cp --attributes-only --preserve=all --no-preserve=timestamps -- \"$ks_t\" \"$ks_s\"";

std::string attributeBlock(const RemoteFileDialect& dialect) {
    // The group goes first: changing it clears the set-id bits the mode then sets.
    std::string block = "  chgrp -- \"$ks_g\" \"$ks_s\" 2>/dev/null; chmod -- \"$ks_m\" \"$ks_s\" 2>/dev/null\n";
    if (dialect.system == RemoteConnectReport::System::Kind::darwin) {
        block += "  ks_lt=$(ls -ld@eq -- \"$ks_t\" 2>/dev/null)\n"
                 "  ks_ls=$(ls -ld@eq -- \"$ks_s\" 2>/dev/null)\n"
                 "  case $ks_lt in *\"$ks_nl \"[0-9]*) ks_acl=yes ;; esac\n"
                 "  ks_rest=$ks_lt\n"
                 "  while [ \"${ks_rest#*\"$ks_nl\"}\" != \"$ks_rest\" ]; do\n"
                 "    ks_rest=${ks_rest#*\"$ks_nl\"}\n"
                 "    ks_line=${ks_rest%%\"$ks_nl\"*}\n"
                 "    case $ks_line in\n"
                 "      \"$ks_tab\"*) case \"$ks_nl$ks_ls$ks_nl\" in *\"$ks_nl$ks_line$ks_nl\"*) ;; *) ks_lost=\"$ks_lost "
                 "attributes\"; break ;; esac ;;\n"
                 "    esac\n"
                 "  done\n";
    } else {
        block += "  ks_lt=$(ls -ldq -- \"$ks_t\" 2>/dev/null)\n"
                 "  case ${ks_lt%% *} in ??????????+*) ks_acl=yes ;; esac\n";
    }
    if (!dialect.copiesAttributes) return block;
    return "  if ! " + attributeCopy + " 2>/dev/null; then\n" + block + "  fi\n";
}

// Reads the target's attributes (ks_m, ks_g, ks_k, ks_u), gives the staging file what it can of
// them and leaves the staging file's own in $1 to $4. Where cp copies attributes and find is
// GNU's, one find reads both files once the copy is made, and the staging file's stat record
// (ks_srec) with them: the move keeps its inode, size, times and mode, so it is also the
// target's record afterwards. The copy made while the bytes were written (ks_cs 0, see
// stagedWrite) is taken only if the staging file's mode came out whole: a write clears the set-id
// bits, and the copy is then made again.
std::string existingAttributes(const RemoteFileDialect& dialect) {
    const std::string separate = "set -- $(ks_attrs \"$ks_t\")\n"
                                 "  [ $# -eq 4 ] || { printf 'gone\\n'; exit 0; }\n"
                                 "  ks_m=$1; ks_g=$2; ks_k=$3; ks_u=$4\n";
    if (!dialect.copiesAttributes || dialect.flavour != RemoteFileDialect::Flavour::gnu) {
        return "  " + separate + attributeBlock(dialect) + "  set -- $(ks_attrs \"$ks_s\")\n";
    }
    RemoteFileDialect copying = dialect;
    copying.copiesAttributes = false;
    const std::string both = "set -- $(find -- \"$ks_t\" \"$ks_s\" -maxdepth 0 -printf '%m %G %n %U ' \\( -writable -printf w -o "
                             "-printf - \\) -printf ' %y %Y %i %s %T@ %m %n %U %G\\n' 2>/dev/null)\n";
    return "  ks_f=\n"
           "  if [ \"$ks_cs\" = 0 ]; then\n"
           "    " + both +
           "    [ $# -eq 28 ] && [ \"${15}\" = \"$1\" ] && ks_f=yes\n"
           "  fi\n"
           "  if [ -z \"$ks_f\" ] && " + attributeCopy + " 2>/dev/null; then\n"
           "    " + both +
           "    [ $# -eq 28 ] || { printf 'gone\\n'; exit 0; }\n"
           "    ks_f=yes\n"
           "  fi\n"
           "  if [ -n \"$ks_f\" ]; then\n"
           "    ks_m=$1; ks_g=$2; ks_k=$3; ks_u=$4\n"
           "    ks_srec=\"${19} ${20} ${21} ${22} ${23} ${24} ${25} ${26} ${27} ${28} -\"\n"
           "    shift 14\n"
           "  else\n"
           "    " + separate + attributeBlock(copying) + "    set -- $(ks_attrs \"$ks_s\")\n"
           "  fi\n";
}

// Writes the bytes that follow the script into a new staging file only the account may read. Where
// the single attribute read above is used, the target's attributes are copied onto the staging
// file while the bytes still arrive, and ks_cs is 0 when that copy was made. A file the account
// may run is left to the copy after the write, since a write drops what makes such a file
// privileged (its set-id bits, its capabilities).
std::string stagedWrite(std::size_t size, const RemoteFileDialect& dialect) {
    const std::string head = "head -c " + std::to_string(size);
    if (!dialect.copiesAttributes || dialect.flavour != RemoteFileDialect::Flavour::gnu) {
        return "(set -C; umask 077; exec " + head + " > \"$ks_s\") <&3 2>/dev/null\n"
               "ks_cs=1\n";
    }
    return "(set -C; umask 077; exec 4> \"$ks_s\"\n"
           "  ks_c=\n"
           "  if [ -f \"$ks_t\" ] && [ ! -x \"$ks_t\" ]; then " + attributeCopy + " 4>&- & ks_c=$!; fi\n"
           "  " + head + " >&4 4>&-\n"
           "  [ -n \"$ks_c\" ] || exit 1\n"
           "  wait $ks_c) <&3 2>/dev/null\n"
           "ks_cs=$?\n";
}

// The two digests, the target's into the scratch file and the staging file's into its own, each
// by its own sha256sum: they start as soon as the bytes are staged and run beside each other and
// beside the attribute copy and read. collectedDigests then waits for them and sets ks_ht for the
// target and ks_hs for the staging file; whichever could not be taken is left empty, and is then
// taken again on its own. Once the save is to go ahead, the scratch files are removed beside the
// move, not after the answer.
std::string startedDigests(RemoteFileTools::Digest digest) {
    if (digest != RemoteFileTools::Digest::sha256sum) return "";
    return "  sha256sum 2>/dev/null < \"$ks_t\" > \"$KS_X\" &\n"
           "  ks_dp=$!\n"
           "  sha256sum 2>/dev/null < \"$ks_s\" > \"$KS_Y\" &\n"
           "  ks_dp=\"$ks_dp $!\"\n";
}

std::string collectedDigests(RemoteFileTools::Digest digest) {
    if (digest != RemoteFileTools::Digest::sha256sum) return "";
    return "if [ -n \"$ks_dp\" ]; then\n"
           "  wait ${ks_dp%% *} && read -r ks_ht ks_x < \"$KS_X\" || ks_ht=\n"
           "  wait ${ks_dp#* } && read -r ks_hs ks_x < \"$KS_Y\" || ks_hs=\n"
           "  ks_dp=\n"
           "fi\n";
}

std::string folderOf(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    return folder.empty() ? "/" : folder;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RemoteFileRequest<RemoteSaveAnswer> save(const Bytes& bytes, const std::string& path, const SaveExpectation& expectation,
                                         bool splittingHardLinks, bool droppingAccessList,
                                         const std::vector<std::string>& protectedRoots, std::int64_t currentLimit,
                                         const RemoteFileDialect& dialect) {
    checkPlain(path);
    if (!dialect.digest) throw ProjectFileError::readOnly("sha256sum, shasum or openssl was not found");
    // Uploads need the decoder and a machine without one is read-only; a save asks for it too.
    if (!dialect.base64Decode) throw ProjectFileError::readOnly("base64 cannot decode there");
    if (!dialect.runtimeFolder) throw ProjectFileError::readOnly("Moorwick's runtime folder there could not be made");
    const std::string token = RemoteToken::make("");
    const std::string name = ".kestrow-save-" + token + ".part";
    const std::string scratch = *dialect.runtimeFolder + "/fetch." + token.substr(0, 16) + ".read.part";
    const std::string digests = *dialect.runtimeFolder + "/fetch." + token.substr(0, 16) + ".sum.part";
    const std::string expect = expectation.bytes() ? sha256(*expectation.bytes()) : "none";
    const std::int64_t limit = currentLimit >= headBytes + 1 ? currentLimit : headBytes;
    const std::string expectWord = shellWord(expect);
    const std::string newDigest = sha256(bytes);
    const std::string denied = base64::encode(std::string_view("Permission denied"));
    const std::string patterns = protectedPatterns(protectedRoots, !dialect.isCaseSensitive);
    // A new file whose folder is not there is told apart from one the account may not write, and
    // a target the digest tool cannot read is refused rather than reported as changed.
    const std::string noFolder =
        "{ if [ " + expectWord + " = none ]; then printf 'nofolder\\n'; else printf 'gone\\n'; fi; exit 0; }";
    std::string body = prelude() + statFunctions(dialect) + statAnswerFunction() + resolveFunction(dialect) +
                       digestFunction(*dialect.digest) + readFunction(dialect);
    body += "ks_resolve " + shellWord(path) + " || " + noFolder +
            "\n"
            "ks_t=$ks_r\n"
            "ks_d=${ks_t%/*}\n"
            "[ -n \"$ks_d\" ] || ks_d=/\n";
    if (!patterns.empty()) body += "case $ks_t in " + patterns + ") printf 'protected\\n'; exit 0 ;; esac\n";
    body += "[ -d \"$ks_d\" ] || " + noFolder +
            "\n"
            "ks_s=${ks_d%/}/" + name + "\n"
            "KS_X=" + shellWord(scratch) + "\n"
            "KS_Y=" + shellWord(digests) + "\n"
            "ks_dp=\n"
            // rm starts only when something is left to remove, which a save that landed has not.
            // What still runs in the background (the digests, the scratch file's removal) is let
            // finish first.
            "ks_clean() {\n"
            "  [ -z \"$ks_dp\" ] || wait $ks_dp\n"
            "  for ks_c in \"$ks_s\" \"$KS_X\" \"$KS_Y\"; do\n"
            "    if [ -e \"$ks_c\" ] || [ -h \"$ks_c\" ]; then rm -f -- \"$ks_s\" \"$KS_X\" \"$KS_Y\"; return; fi\n"
            "  done\n"
            "}\n"
            "trap ks_clean EXIT\n"
            "trap 'ks_clean; exit 1' HUP INT TERM PIPE\n" +
            // The bytes follow the script on the channel, as they are: no shell reads them.
            stagedWrite(bytes.size(), dialect) +
            "if [ ! -f \"$ks_s\" ]; then\n"
            "  if ks_e=$( (set -C; true > \"$ks_s\") 2>&1 ); then rm -f -- \"$ks_s\"; printf 'corrupt\\n'; exit 0; fi\n"
            "  printf 'denied\\t%s\\n' \"$(printf '%s' \"$ks_e\" | ks_b64)\"; exit 0\n"
            "fi\n"
            "ks_lost=; ks_acl=; ks_k=1; ks_srec=; ks_hs=; ks_ht=\n"
            "if [ -e \"$ks_t\" ]; then\n"
            "  [ -f \"$ks_t\" ] || { printf 'notregular\\n'; exit 0; }\n" +
            startedDigests(*dialect.digest) + existingAttributes(dialect) +
            "  if [ \"$1\" != \"$ks_m\" ]; then\n"
            "    if [ \"${1#\"${1%???}\"}\" = \"${ks_m#\"${ks_m%???}\"}\" ]; then ks_lost=\"$ks_lost attributes\"; else printf "
            "'corrupt\\n'; exit 0; fi\n"
            "  fi\n"
            "  [ \"$2\" = \"$ks_g\" ] || ks_lost=\"$ks_lost group\"\n"
            "  [ \"$4\" = \"$ks_u\" ] || ks_lost=\"$ks_lost attributes\"\n"
            "else\n"
            "  ks_m=$(printf '%o' $(( 0666 & ~0$(umask) )))\n"
            "  chmod -- \"$ks_m\" \"$ks_s\" 2>/dev/null\n"
            "  set -- $(ks_attrs \"$ks_s\")\n"
            "  [ \"$1\" = \"$ks_m\" ] || { printf 'corrupt\\n'; exit 0; }\n"
            "fi\n" +
            collectedDigests(*dialect.digest) +
            "if [ \"$ks_hs\" != " + newDigest + " ]; then\n"
            "  ks_digest \"$ks_s\" || ks_h=\n"
            "  [ \"$ks_h\" = " + newDigest + " ] || { printf 'corrupt\\n'; exit 0; }\n"
            "  ks_ht=\n"
            "fi\n"
            "if [ -e \"$ks_t\" ]; then\n"
            "  if [ -z \"$ks_ht\" ]; then\n"
            "    ks_digest \"$ks_t\" || { printf 'denied\\t" + denied + "\\n'; exit 0; }\n"
            "    ks_ht=$ks_h\n"
            "  fi\n"
            "  if [ \"$ks_ht\" != " + expectWord + " ]; then\n"
            "    printf 'changed\\n'\n"
            "    { ks_read \"$ks_t\" " + std::to_string(limit) + "; printf '#end\\n'; } | gzip -1\n"
            "    exit 0\n"
            "  fi\n"
            "  [ \"$ks_k\" -le 1 ] || [ " + (splittingHardLinks ? "yes" : "no") +
            " = yes ] || { printf 'hardlink\\t%s\\n' \"$ks_k\"; exit 0; }\n"
            "  if [ -n \"$ks_acl\" ]; then\n"
            "    [ " + (droppingAccessList ? "yes" : "no") + " = yes ] || { printf 'acl\\n'; exit 0; }\n"
            "    ks_lost=\"$ks_lost attributes\"\n"
            "  fi\n"
            "else\n"
            "  [ " + expectWord + " = none ] || { printf 'gone\\n'; exit 0; }\n"
            "fi\n"
            "[ ! -d \"$ks_t\" ] || { printf 'notregular\\n'; exit 0; }\n"
            "{ [ -f \"$ks_s\" ] && [ ! -h \"$ks_s\" ]; } || { printf 'corrupt\\n'; exit 0; }\n"
            "if [ -e \"$KS_X\" ] || [ -e \"$KS_Y\" ]; then rm -f -- \"$KS_X\" \"$KS_Y\" & ks_dp=$!; fi\n"
            "ks_e=$(" + (dialect.moveRefusesFolders ? "mv -fT" : "mv -f") +
            " -- \"$ks_s\" \"$ks_t\" 2>&1) || { printf 'denied\\t%s\\n' \"$(printf '%s' \"$ks_e\" | ks_b64)\"; exit 0; }\n"
            "printf 'saved\\t%s\\n' \"$ks_lost\"\n"
            "if [ -n \"$ks_srec\" ]; then printf 'stat\\t%s\\n' \"$ks_srec\"; else ks_stat \"$ks_t\"; fi\n"
            "printf 'end\\n'";
    const auto n = static_cast<std::int64_t>(bytes.size());
    const std::int64_t mebibytes = ((4 * n) / 3 + 2 * limit) / 1'048'576;
    const std::string folder = folderOf(path);
    RemoteStagingFile staging{folder + (folder.ends_with('/') ? "" : "/") + name, path};
    return {RemoteScript::reading(std::move(body), startMark(), bytes), std::chrono::seconds(20 + 2 * mebibytes),
            2 * limit + 1'048'576, std::move(staging),
            [limit, dialect](const RemoteRunResult& result) { return parseSave(result, limit, dialect); }};
}

RemoteSaveAnswer parseSave(const RemoteRunResult& result, std::int64_t limit, const RemoteFileDialect& dialect) {
    const Bytes& output = result.output;
    const auto lineEnd = std::find(output.begin(), output.end(), std::uint8_t('\n'));
    if (lineEnd == output.end()) return {SaveOutcome::answerLost(), std::nullopt};
    const std::string line = text::validUtf8(viewOf(Bytes(output.begin(), lineEnd)));
    const Bytes rest(lineEnd + 1, output.end());
    if (line == "saved" || line.starts_with("saved\t")) {
        SaveLoss loss;
        std::string word;
        for (const char c : line.substr(5) + " ") {
            if (c == ' ' || c == '\t') {
                if (word == "group") loss |= SaveLoss::group;
                if (word == "attributes") loss |= SaveLoss::attributes;
                word.clear();
            } else {
                word += c;
            }
        }
        const std::vector<Bytes> lines = completeLines(rest);
        std::optional<FileStat> stat;
        if (!lines.empty()) {
            try {
                stat = statAnswer(text::validUtf8(viewOf(lines.front())), dialect);
            } catch (const ProjectFileError&) {
                // The save landed; only its stat did not read.
            }
        }
        return {SaveOutcome::saved(loss), stat};
    }
    if (line == "changed") {
        if (result.isTruncated) throw ProjectFileError::failed("changed there, and its contents passed what may be read");
        std::optional<FileReading> current = reading(rest, limit, dialect);
        if (!current) return {SaveOutcome::changed(std::nullopt), std::nullopt};
        if (!current->isComplete) throw ProjectFileError::failed("changed there, and is now too large to compare");
        return {SaveOutcome::changed(std::move(current->data)), std::nullopt};
    }
    if (line == "gone") return {SaveOutcome::changed(std::nullopt), std::nullopt};
    if (line == "nofolder") throw ProjectFileError::failed("the folder it would be saved in is not there");
    if (line == "acl") return {SaveOutcome::needsAccessListDrop(), std::nullopt};
    if (line == "notregular") throw ProjectFileError::notRegularFile();
    if (line == "protected") throw ProjectFileError::protectedData();
    if (line == "corrupt") throw ProjectFileError::corrupt();
    if (line.starts_with("hardlink\t")) {
        if (const auto count = decimal(std::string_view(line).substr(9))) {
            return {SaveOutcome::hardLinked(*count), std::nullopt};
        }
    }
    if (line.starts_with("denied\t")) throw ProjectFileError::failed(deniedWords(line));
    return {SaveOutcome::answerLost(), std::nullopt};
}

}  // namespace kestrow::RemoteFileScripts
