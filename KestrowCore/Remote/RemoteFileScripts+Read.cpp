/*
 * Reads one remote file through a shell script and turns the answer into a FileReading, nullopt
 * for an absent file, or a ProjectFileError. read() builds the script around ks_read and returns a
 * request whose parser leads through parseRead() to reading(), which replays the tagged lines and
 * raw bytes as events, in order. The tags, the limit and the head size form a contract between
 * script and parser, so they change together. A save that finds its target changed answers with
 * ks_read as well and also ends in reading().
 */
#include "KestrowCore/Remote/RemoteFetchStream.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"

#include <algorithm>
#include <chrono>

namespace kestrow::RemoteFileScripts {

namespace {

using namespace std::chrono_literals;


// Raises a limit at or below headBytes to headBytes, so that the head sent for an oversized file
// never exceeds the limit.
std::int64_t effectiveLimit(std::int64_t limit) {
    return limit >= headBytes + 1 ? limit : headBytes;
}

}  // namespace

// Defines ks_read, which takes the path and the limit and needs the functions of statFunctions()
// and a scratch file named in KS_X. It stats the file, copies it, then stats it again: only an
// identical raw record counts as unchanged. Otherwise it makes one more pass, two at most.
std::string readFunction(const RemoteFileDialect& dialect) {
    const bool bsd = dialect.flavour == RemoteFileDialect::Flavour::bsd;
    // The size and the inode by their places in the raw stat record of each flavour.
    const std::string size = bsd ? "$4" : "$5";
    const std::string postFields = bsd ? "\"${3:--}\" \"${4:--}\"" : "\"${4:--}\" \"${5:--}\"";
    // A file that vanished during the copy has no size; zero keeps the numeric test valid and lets
    // the pass end as #changed.
    const std::string postSize = bsd ? "\"${4:-0}\"" : "\"${5:-0}\"";
    // The bytes go by way of KS_X because #fetch announces their count before they are sent, and
    // head may deliver fewer than asked. If the scratch file's size cannot be read, it is emptied
    // and 0 announced, which keeps count and bytes in step. With a limit of 100000, a file of
    // 250000 bytes is asked for only 8000, which must equal headBytes. If such a file changes but
    // stays over the limit, the pass ends as #capped without a retry.
    return "ks_read() {\n"
           "  ks_rp=$1; ks_rl=$2; ks_try=0\n"
           "  while :; do\n"
           "    ks_try=$((ks_try + 1))\n"
           "    ks_st \"$ks_rp\"\n"
           "    case $? in 0) ;; 2) printf '#denied\\t%s\\n' \"$(printf '%s' \"$ks_err\" | ks_b64)\"; return 0 ;; *) printf "
           "'#none\\n'; return 0 ;; esac\n"
           "    ks_pre=$ks_raw\n"
           "    printf '#stat\\t%s\\n' \"$ks_rec\"\n"
           "    [ -f \"$ks_rp\" ] || { printf '#notregular\\n'; return 0; }\n"
           "    [ -r \"$ks_rp\" ] || { printf '#denied\\n'; return 0; }\n"
           "    set -- $ks_pre\n"
           "    if [ \"" + size + "\" -gt \"$ks_rl\" ]; then ks_want=8000; else ks_want=$ks_rl; fi\n"
           "    { head -c \"$ks_want\" < \"$ks_rp\"; } > \"$KS_X\" 2>/dev/null\n"
           "    ks_two=$(ks_post \"$KS_X\" \"$ks_rp\")\n"
           "    ks_post=\n"
           "    case $ks_two in *\"$ks_nl\"*) ks_post=${ks_two#*\"$ks_nl\"} ;; esac\n"
           "    set -- ${ks_two%%\"$ks_nl\"*}\n"
           "    ks_n=" + size + "\n"
           "    case $ks_n in ''|*[!0-9]*) ks_n=0; true > \"$KS_X\" ;; esac\n"
           "    set -- $ks_post\n"
           "    printf '#fetch\\t-\\t0\\t%s\\n' \"$ks_n\"\n"
           "    cat -- \"$KS_X\"\n"
           "    printf '#post\\t-\\t%s\\t%s\\n' " + postFields + "\n"
           "    if [ \"$ks_post\" = \"$ks_pre\" ]; then printf '#same\\n'; return 0; fi\n"
           "    if [ \"$ks_want\" = 8000 ] && [ " + postSize + " -gt \"$ks_rl\" ]; then printf '#capped\\n'; return 0; fi\n"
           "    printf '#changed\\n'\n"
           "    [ \"$ks_try\" -lt 2 ] || return 0\n"
           "  done\n"
           "}\n";
}

RemoteFileRequest<std::optional<FileReading>> read(const std::string& path, std::int64_t limit,
                                                   const RemoteFileDialect& dialect) {
    checkAbsolute(path);
    if (!dialect.runtimeFolder) {
        throw ProjectFileError::failed("the computer has no runtime folder to read files through");
    }
    const std::int64_t effective = effectiveLimit(limit);
    const std::string scratch = *dialect.runtimeFolder + "/fetch." + RemoteToken::make("").substr(0, 16) + ".read.part";
    std::string body = prelude() + statFunctions(dialect) + readFunction(dialect);
    // ks_read leaves by return, never by exit, so #end follows each of its outcomes and a missing
    // #end marks a cut stream.
    body += "KS_X=" + shellWord(scratch) +
            "\n"
            "trap 'rm -f -- \"$KS_X\"' EXIT\n"
            "trap 'rm -f -- \"$KS_X\"; exit 1' HUP INT TERM PIPE\n"
            "{ ks_read " +
            shellWord(path) + " " + std::to_string(effective) + "; printf '#end\\n'; } | gzip -1";
    // Two passes can each send a body, hence twice the limit for the output. A limit of 10 MiB
    // gives 60 seconds and 21 MiB.
    const Duration timeout = 20s + std::chrono::seconds(2 * (effective / 524'288));
    return {RemoteScript::make(std::move(body), startMark()), timeout, 2 * effective + 1'048'576, std::nullopt,
            [effective, dialect](const RemoteRunResult& result) { return parseRead(result, effective, dialect); }};
}

std::optional<FileReading> parseRead(const RemoteRunResult& result, std::int64_t limit, const RemoteFileDialect& dialect) {
    if (result.isTruncated) throw ProjectFileError::failed("the file's bytes passed what may be read");
    return reading(result.output, limit, dialect);
}

std::optional<FileReading> reading(const Bytes& answer, std::int64_t limit, const RemoteFileDialect& dialect) {
    RemoteFetchStream stream = RemoteFetchStream::afterStartMark(
        {"#stat", "#same", "#capped", "#changed", "#none", "#notregular", "#denied", "#end"});
    std::vector<RemoteFetchStream::Event> events;
    try {
        constexpr std::size_t slice = 1'048'576;
        for (std::size_t at = 0; at < answer.size(); at += slice) {
            const auto end = answer.begin() + static_cast<std::ptrdiff_t>(std::min(answer.size(), at + slice));
            for (auto& event : stream.feed(Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at), end))) {
                events.push_back(std::move(event));
            }
        }
        stream.finish();
    } catch (const RemoteFetchStream::Failure& failure) {
        throw ProjectFileError::failed(std::string("the read was cut off: ") + failure.what());
    }
    if (events.empty()) throw ProjectFileError::failed("the read was cut off");
    std::optional<std::string> statText, deniedText;
    Bytes data;
    std::optional<std::uint64_t> postInode;
    std::optional<std::int64_t> postSize;
    bool posted = false, ended = false;
    std::optional<std::string> outcome;
    for (auto& event : events) {
        if (const auto* record = std::get_if<RemoteFetchStream::Record>(&event)) {
            if (record->tag == "#stat") {
                // A new #stat opens a new pass. Without the reset, a second pass that broke off
                // before its outcome would still show the first one's.
                statText = record->fields.empty() ? std::nullopt : std::optional<std::string>(record->fields.front());
                data.clear();
                postInode.reset();
                postSize.reset();
                posted = false;
                outcome.reset();
            } else if (record->tag == "#end") {
                ended = true;
            } else {
                outcome = record->tag;
                if (record->tag == "#denied" && !record->fields.empty()) deniedText = record->fields.front();
            }
        } else if (std::holds_alternative<RemoteFetchStream::Begin>(event)) {
            data.clear();
        } else if (auto* bytes = std::get_if<Bytes>(&event)) {
            data.insert(data.end(), bytes->begin(), bytes->end());
        } else {
            const auto& end = std::get<RemoteFetchStream::End>(event);
            postInode = end.inode;
            postSize = end.size;
            posted = true;
        }
    }
    if (!ended) throw ProjectFileError::failed("the read was cut off");
    if (!outcome) throw ProjectFileError::failed("the read did not say how it ended");
    if (*outcome == "#none") return std::nullopt;
    if (*outcome == "#notregular") throw ProjectFileError::notRegularFile();
    if (*outcome == "#denied") {
        // The tab is put back because deniedWords() decodes what follows it. The script's
        // readability test sends #denied without any text.
        throw ProjectFileError::failed(deniedText ? deniedWords("denied\t" + *deniedText) : "Permission denied");
    }
    if (*outcome == "#changed") throw ProjectFileError::failed("changed while being read twice");
    if (*outcome != "#same" && *outcome != "#capped") throw ProjectFileError::failed("the read did not say how it ended");
    const std::optional<FileStat> stat = statText ? statRecord(*statText, dialect) : std::nullopt;
    if (!stat) throw ProjectFileError::failed("the read's stat did not read");
    const auto received = static_cast<std::int64_t>(data.size());
    if (*outcome == "#same") {
        // An absent inode or size never equals the stat's, so an incomplete #post fails here as
        // well.
        if (!posted || postInode != stat->inode || postSize != stat->size) {
            throw ProjectFileError::failed("changed while being read twice");
        }
        // With a limit of 100000, a file of 300 bytes must bring 300 and one of 250000 exactly
        // headBytes. An empty file brings 0 and is complete.
        const std::int64_t expected = limit >= stat->size ? stat->size : std::min(stat->size, headBytes);
        if (received != expected) throw ProjectFileError::failed("the file could not be read whole");
        return FileReading{*stat, std::move(data), limit >= stat->size};
    }
    // #capped is accepted only if the first stat was already over the limit and exactly one head
    // arrived. The stat returned is the one from before the copy.
    if (limit >= stat->size || received != headBytes) throw ProjectFileError::failed("the file could not be read whole");
    return FileReading{*stat, std::move(data), false};
}

}  // namespace kestrow::RemoteFileScripts
