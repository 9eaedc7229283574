// The readers of what machines answer: the connect report, the configuration dump's control
// path, ssh's last error line, the check answer's pid, the small values of the report, the
// project resolver's answers, the folder question's answer, a stored connect record, the
// answers of the hosting scripts, and the answers of the file scripts (stat, listing, peek,
// resolve, read, create, move, remove) and the watch channel's records, with the starts they
// give the agents; the mirror's fetch stream with its gzip decoder, and its state file; and
// git's answers on a machine (resolve, head, status and failures) with the filter drivers of a
// configuration answer switched off; and what the application hands a tmux server there and
// here: values of a session's environment and the targets built from session names.

#include "fuzz/FuzzInput.h"
#include "KestrowCore/Git/GitCommands.h"
#include "KestrowCore/Git/GitPorcelain.h"
#include "KestrowCore/Remote/GzipStreamDecoder.h"
#include "KestrowCore/Mirror/MirrorStateJson.h"
#include "KestrowCore/Mirror/RemoteFetchRequest.h"
#include "KestrowCore/Remote/RemoteFetchStream.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/ConnectRecord.h"
#include "KestrowCore/Remote/MachineConnection.h"
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteExit.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowCore/Remote/RemoteWatchRecordParser.h"
#include "KestrowCore/Remote/RemoteWatchState.h"
#include "KestrowCore/Remote/RemoteWatchTables.h"
#include "KestrowCore/Remote/RemoteFolderQuestion.h"
#include "KestrowCore/Remote/RemoteHostedSession.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Remote/RemoteProcessSnapshot.h"
#include "KestrowCore/Remote/RemoteProjectResolver.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/Remote/SSHTransport.h"
#include "KestrowCore/Remote/ToolProbe.h"
#include "KestrowCore/Tmux/TmuxEnvironmentValue.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowModel/RemoteScript.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace kestrow;

namespace {

// The start of each agent of `tables` as the computer's clock of `report` dates it; a start no
// date holds is none, never a wrapped date.
void dateStarts(const RemoteConnectReport& report, const RemoteWatchTables& tables) {
    const auto clock = std::make_shared<SystemContinuousClock>();
    RemoteProcessSnapshot snapshot(clock);
    snapshot.setStartClock(report);
    snapshot.record(tables, clock->now(), std::chrono::seconds(2));
    for (const auto& [pid, agent] : tables.agents) (void)snapshot.startTime(pid);
}

// Agents started at ticks from the first to the last a count holds.
RemoteWatchTables agentsStartedAtExtremeTicks() {
    RemoteWatchTables tables;
    const std::uint64_t ticks[] = {0, 1, 750'000'000'000, std::uint64_t{1} << 63, ~std::uint64_t{0}};
    std::int32_t pid = 1;
    for (const std::uint64_t tick : ticks) {
        RemoteAgent agent{pid, 0};
        agent.startTicks = tick;
        tables.agents.emplace(pid++, agent);
    }
    return tables;
}

void readReport(std::string_view contents) {
    // The mark the script would print, so the reader gets past it as often as not.
    const std::string mark = "KESTROW_00000000000000000000000000000000";
    for (const std::string& printed : {std::string(contents), mark + "\n" + std::string(contents)}) {
        try {
            const RemoteConnectReport report =
                RemoteConnectReport::read(bytesOf(printed), mark, "KS_ENV_OPEN", "KS_ENV_CLOSE");
            (void)report.tmuxRelease();
            (void)report.isRuntimeFolderTerminalSafe();
            (void)report.clockSkew(Date{});
            dateStarts(report, agentsStartedAtExtremeTicks());
            // What a path or a flag reader kept is what the record said.
            if (report.runtimeFolder && report.runtimeFolder->front() != '/') std::abort();
            for (const auto& [tool, path] : report.toolPaths) {
                if (path.empty() || path.front() != '/') std::abort();
            }
        } catch (const RemoteConnectReport::ParseError&) {
        }
    }
}

// A session's variables as tmux prints them, raw as an older release wrote them: in an answer
// tmux could have printed (names in byte order, each once, every line a variable) a name keeps
// its value's bytes; in any other, a line feed may have split a value, and the session's key
// and our names met twice are left out, so the session is bound to nothing.
void checkRawEnvironment(std::string_view contents) {
    const auto hosted = RemoteHostedSession::fromFields({bytesOf("ks-a\t1\t0\t\t\t1"), bytesOf(contents)});
    if (!hosted) std::abort();
    std::map<std::string, std::vector<std::string_view>> values;
    bool inTmuxOrder = true;
    std::optional<std::string_view> previous;
    for (const std::string_view line : fuzzing::linesOf(contents)) {
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        const bool removed = line.front() == '-';
        if (!removed && equals == std::string_view::npos) {
            inTmuxOrder = false;
            continue;
        }
        const std::string_view name = removed ? line.substr(1) : line.substr(0, equals);
        if (previous && name <= *previous) inTmuxOrder = false;
        previous = name;
        if (!removed) values[std::string(name)].push_back(line.substr(equals + 1));
    }
    for (const auto& [name, met] : values) {
        const auto bound = hosted->metadata.find(name);
        if (name.starts_with(TmuxServer::ownVariablePrefix) && (met.size() > 1 || (!inTmuxOrder && name == "KESTROW_SESSION_KEY"))) {
            if (bound != hosted->metadata.end()) std::abort();
        } else if (inTmuxOrder && !met.front().starts_with(TmuxEnvironmentValue::encodedPrefix)) {
            if (bound == hosted->metadata.end() || bound->second != met.front()) std::abort();
        }
    }
}

void readValues(std::string_view contents) {
    if (const auto identity = RemoteIdentity::fromText(contents)) {
        // An identity prints a text that reads back as itself.
        if (RemoteIdentity::fromText(identity->description()) != identity) std::abort();
    }
    (void)RemoteTmuxVersion::fromPrinted(contents);
    const std::size_t half = contents.size() / 2;
    (void)RemoteHostedSession::fromFields({bytesOf(contents.substr(0, half)), bytesOf(contents.substr(half))});
    checkRawEnvironment(contents);
    (void)RemoteConnectReport::records(bytesOf(contents));
    static const ToolProbe probe = ToolProbe::make({{"claude", "/c"}, {"codex", "/x"}},
                                                   RemoteConnectReport::StatDialect::gnu, std::nullopt, std::nullopt, 15);
    if (const auto answers = probe.answers(bytesOf(contents), 0)) {
        for (const auto& [key, answer] : *answers) {
            if (answer.path.empty() || (answer.version && !answer.metadata)) std::abort();
        }
    }
}

void readSSHWords(std::string_view contents) {
    if (const auto path = SSHTransport::controlPathInConfig(contents)) {
        if (path->empty()) std::abort();
    }
    if (const auto line = SSHCommandRunner::lastLine(contents)) {
        if (line->empty() || line->front() == ' ' || line->back() == '\t') std::abort();
    }
    if (const auto pid = MachineConnection::masterPID(contents)) {
        if (*pid <= 1) std::abort();
    }
    (void)MachineConnection::wantsAPerson(contents);
    (void)SSHTransport::isUsableDestination(contents);
    (void)SSHTransport::suggestedName(contents);
}

// The words tmux's command parser reads from a command text, for the quoting a viewer's
// command uses: blanks between words, single quotes taken literally, double quotes and a
// backslash outside quotes escaping the next character; ";" outside quotes ends the command.
std::vector<std::string> tmuxWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t at = 0; at < command.size(); ++at) {
        const char c = command[at];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else if (c == ';') {
            if (inWord) words.push_back(std::exchange(word, {}));
            words.emplace_back(";");
            inWord = false;
        } else if (c == '\'') {
            const std::size_t end = command.find('\'', at + 1);
            if (end == std::string_view::npos) return {};
            word += command.substr(at + 1, end - at - 1);
            at = end;
            inWord = true;
        } else if (c == '"') {
            for (++at; at < command.size() && command[at] != '"'; ++at) {
                if (command[at] == '\\' && at + 1 < command.size()) ++at;
                word += command[at];
            }
            if (at == command.size()) return {};
            inWord = true;
        } else if (c == '\\' && at + 1 < command.size()) {
            word += command[++at];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// A viewer's command on a computer attaches to exactly the session it names: tmux reads its
// attach command as those three words, or the name is refused.
void checkViewerCommand(std::string_view name) {
    static const SSHTransport transport{"/usr/bin/ssh", "host", "/c", {}};
    static const RemoteHeldTmux tmux{"/usr/bin/tmux", "/rt/tmux.sock", "/rt/tmux.conf", "3.3a", false};
    try {
        const std::vector<std::string> arguments = transport.viewerArguments(tmux, name);
        const std::string& line = arguments.back();
        // The shell's words are single-quoted without escapes; the attach command is the last.
        const std::size_t start = line.rfind(" '");
        if (start == std::string::npos || line.back() != '\'') std::abort();
        const std::string attach = line.substr(start + 2, line.size() - start - 3);
        const std::vector<std::string> expected{"attach-session", "-t", "=" + std::string(name)};
        if (tmuxWords(attach) != expected) std::abort();
    } catch (const RemoteQuoting::Refusal&) {
    } catch (const TmuxServer::UnsafeSessionName&) {
    }
}

// A value kept in a tmux session's environment is one line of UTF-8 in tmux's answer (which tmux
// prints raw) and reads back exactly from a session's own answer, a chained one and a machine's
// hosted record; a target is built only from a name tmux reads as exactly that session.
void checkTmuxValues(std::string_view contents) {
    const std::string written = TmuxEnvironmentValue::written(contents);
    if (written.find('\n') != std::string::npos || !text::isValidUtf8(written)) std::abort();
    const std::map<std::string, std::string> expected{{"KESTROW_A", std::string(contents)}, {"KESTROW_B", "1"}};
    const std::string answer = "KESTROW_A=" + written + "\nKESTROW_B=1\n";
    if (TmuxServer::environment(answer) != expected) std::abort();
    const std::string marker = "ks-env-1a2b3c4d";
    if (TmuxServer::environments(answer + marker + " 0\n" + answer + marker + " 1\n", marker) !=
        std::vector<std::map<std::string, std::string>>{expected, expected}) {
        std::abort();
    }
    const auto hosted = RemoteHostedSession::fromFields({bytesOf("ks-a\t1\t0\t\t\t1"), bytesOf(answer)});
    if (!hosted || hosted->metadata != expected) std::abort();
    try {
        const std::string target = TmuxServer::exactTarget(contents);
        // tmux ends a command at a word's last ";", and reads ":" and "." as a window and a pane.
        if (target != "=" + std::string(contents) || target.ends_with(';') ||
            target.find_first_of(":.;") != std::string::npos) {
            std::abort();
        }
    } catch (const TmuxServer::UnsafeSessionName&) {
    }
}

void writeScripts(std::string_view contents) {
    // A here-document's end token is never a line of the text it carries.
    const RemoteScript::HereDocument document = RemoteScript::hereDocument(contents);
    const std::string token = document.redirection.substr(3, document.redirection.size() - 4);
    const std::string text(contents);
    if (text == token || text.rfind(token + "\n", 0) == 0 || text.find("\n" + token + "\n") != std::string::npos ||
        (text.size() > token.size() && text.compare(text.size() - token.size() - 1, std::string::npos, "\n" + token) == 0)) {
        std::abort();
    }
    (void)RemoteScript::writeFile(bytesOf(contents), contents, true);
    if (const auto output = RemoteScript::output(bytesOf(contents), "KESTROW_m")) {
        if (output->size() > contents.size()) std::abort();
    }
    (void)RemoteQuoting::terminalRefusal(contents);
    checkViewerCommand(contents);
    checkTmuxValues(contents);
}

void readProjectsAndRecords(std::string_view contents) {
    if (const auto answers = RemoteProjectResolver::answers(bytesOf(contents))) {
        // Every answer came from a line of its own, and the answer ended with "end".
        if (answers->size() > contents.size() / 2 || contents.size() < 4 ||
            contents.substr(contents.size() - 4) != "end\n") {
            std::abort();
        }
        for (const auto& [index, answer] : *answers) {
            // No question follows one that failed; a location comes only from paths.
            for (std::size_t question = 0; question + 1 < answer.printed.size(); ++question) {
                if (answer.printed[question].exitStatus != 0) std::abort();
            }
            if (const auto location = GitCommands::location(answer.printed)) {
                if (!location->root.is_absolute() || location->root.has_filename()) std::abort();
            }
        }
    }
    const RemoteFolderAnswer folder = RemoteFolderQuestion::answer(bytesOf(contents), "box");
    // A path comes only from an answer that said "yes" first.
    if (folder.kind == RemoteFolderAnswer::Kind::exists && contents.find("yes\t") == std::string_view::npos) std::abort();
    if (const auto object = json::parse(contents)) {
        try {
            const ConnectRecord record = ConnectRecord::fromJson(*object);
            // A record read back from its own JSON is the same record (its date to the microsecond).
            ConnectRecord back = ConnectRecord::fromJson(record.json());
            if (std::chrono::abs(back.connectedAt - record.connectedAt) > std::chrono::microseconds(1)) std::abort();
            back.connectedAt = record.connectedAt;
            if (back != record) std::abort();
            (void)record.facts();
        } catch (const json::JsonError&) {
        }
    }
}

// Whether the answer's last record is "end", as every hosting reader demands.
bool endsWithEnd(std::string_view contents) {
    const auto records = RemoteHostingScripts::records(bytesOf(contents));
    return !records.empty() && records.back().front() == "end";
}

void readHostingAnswers(std::string_view contents) {
    namespace scripts = RemoteHostingScripts;
    const Bytes answer = bytesOf(contents);
    const bool complete = endsWithEnd(contents);
    // No reader takes an answer that was cut off.
    const bool anyRead = scripts::launchAnswer(answer) || scripts::stopAnswer(answer) || scripts::aliveAnswer(answer) ||
                         scripts::processStartAnswer(answer) || scripts::clearAnswer(answer) ||
                         scripts::sweepAnswer(answer) || scripts::removalAnswer(answer) || scripts::preparation(answer) ||
                         scripts::foregroundAnswer(answer);
    if (anyRead && !complete) std::abort();
    // A program in front always has a name to show.
    if (const auto front = scripts::foregroundAnswer(answer); front && front->empty()) std::abort();
    if (const auto listing = scripts::paneListing(answer)) {
        if (!complete) std::abort();
        for (const auto& [session, panes] : *listing) {
            for (const RemotePane& pane : panes) {
                if (pane.session != session || session.find(' ') != std::string::npos) std::abort();
            }
        }
    }
    if (const auto removal = scripts::removalAnswer(answer)) {
        for (const auto& front : removal->fronts) {
            if (front.program.empty()) std::abort();
        }
    }
    const std::size_t half = contents.size() / 2;
    const std::string signal(contents.substr(half));
    for (RemoteSystem system : {RemoteSystem::linux, RemoteSystem::darwin}) {
        (void)RemoteExit::status(static_cast<std::int32_t>(half), signal, system);
    }
}

}  // namespace

// Every reader either throws ProjectFileError or gives values whose paths are what they claim.
void readFileAnswers(std::string_view contents) {
    RemoteRunResult result;
    result.output = bytesOf(contents);
    RemoteFileDialect bsd;
    bsd.flavour = RemoteFileDialect::Flavour::bsd;
    for (const RemoteFileDialect& dialect : {RemoteFileDialect{}, bsd}) {
        try {
            if (const auto stat = RemoteFileScripts::parseStat(result, dialect)) (void)stat->modified.date();
        } catch (const ProjectFileError&) {
        }
        try {
            if (const auto peek = RemoteFileScripts::parsePeek(result, dialect)) {
                if (peek->head.size() > FilePeek::headLimit * 2) std::abort();
            }
        } catch (const ProjectFileError&) {
        }
        try {
            (void)RemoteFileScripts::parseCreate(result, dialect);
        } catch (const ProjectFileError&) {
        }
        try {
            if (const auto read = RemoteFileScripts::reading(result.output, 8000, dialect)) {
                if (read->isComplete && static_cast<std::int64_t>(read->data.size()) != read->stat.size) std::abort();
            }
        } catch (const ProjectFileError&) {
        }
        try {
            // Only a save that landed carries a stat, and a changed file comes back whole or not at all.
            const auto save = RemoteFileScripts::parseSave(result, 8000, dialect);
            if (save.stat && save.outcome.kind != SaveOutcome::Kind::saved) std::abort();
            if (save.outcome.current && static_cast<std::int64_t>(save.outcome.current->size()) > 8000) std::abort();
        } catch (const ProjectFileError&) {
        }
        try {
            const FolderListing listing = RemoteFileScripts::parseList(result, "/f", true, "S", dialect);
            if (listing.entries.size() > FolderListing::limit) std::abort();
            for (const auto& entry : listing.entries) {
                if (entry.name.empty() || entry.name.find('/') != std::string::npos) std::abort();
                if (entry.path != "/f/" + entry.name) std::abort();
                if (!text::isValidUtf8(entry.name)) std::abort();
            }
            if (listing.unshownCount > 0 && listing.isComplete) std::abort();
        } catch (const ProjectFileError&) {
        }
    }
    try {
        const std::string path = RemoteFileScripts::parseResolve(result);
        if (path.empty() || path.front() != '/') std::abort();
    } catch (const ProjectFileError&) {
    }
    try {
        const FileMove move = RemoteFileScripts::parseMove(result);
        if (move.source.front() != '/' || move.destination.front() != '/') std::abort();
    } catch (const ProjectFileError&) {
    }
    try {
        (void)RemoteFileScripts::parseRemove(result);
    } catch (const ProjectFileError&) {
    }
    (void)RemoteFileScripts::tokenRecords(result.output, "S_F", 11);
    // Upload answers: a staging folder or a landing is always an absolute path.
    try {
        if (!RemoteFileScripts::parseCopyBegin(result.output).starts_with('/')) std::abort();
    } catch (const ProjectFileError&) {
    }
    try {
        RemoteFileScripts::parseCopyStep(result.output);
    } catch (const ProjectFileError&) {
    }
    try {
        if (!RemoteFileScripts::parseCopyFinish(result.output).path.starts_with('/')) std::abort();
    } catch (const ProjectFileError&) {
    }
    try {
        if (const auto landed = RemoteFileScripts::parseCopyLanded(result.output); landed && !landed->path.starts_with('/')) {
            std::abort();
        }
    } catch (const ProjectFileError&) {
    }
    (void)RemoteFileScripts::parseCopyAbandon(result.output);

    // The watch channel's reader: fed in two pieces it gives the ticks it gives fed whole.
    const std::string mark = "KESTROW_WATCH_0";
    RemoteWatchRecordParser whole(mark), halves(mark);
    const Bytes output = bytesOf(mark + "\n" + std::string(contents));
    const std::vector<RemoteWatchTick> ticks = whole.feed(output);
    const std::size_t half = output.size() / 2;
    std::vector<RemoteWatchTick> pieces = halves.feed(Bytes(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(half)));
    for (RemoteWatchTick& tick : halves.feed(Bytes(output.begin() + static_cast<std::ptrdiff_t>(half), output.end()))) {
        pieces.push_back(std::move(tick));
    }
    if (pieces != ticks || halves.malformedLines() != whole.malformedLines()) std::abort();
    for (const RemoteWatchTick& tick : ticks) {
        // Ticks count from 1, so the state's differences of tick numbers cannot overflow.
        if (tick.isComplete != tick.failed.empty() || tick.number < 1) std::abort();
    }
    // What the ticks say, as the machine's watch state keeps it and its tables read it.
    RemoteWatchState state;
    state.startChannel();
    ContinuousClock::Instant at{};
    for (const RemoteWatchTick& tick : ticks) {
        at += std::chrono::seconds(2);
        (void)state.apply(tick, at);
        (void)state.applyOnce(tick, at);
        (void)state.tables();
        (void)state.ageInTicks(at, std::chrono::seconds(2));
    }
    RemoteConnectReport linux;
    linux.system.kind = RemoteConnectReport::System::Kind::linux;
    linux.bootTime = 1'800'000'000;
    linux.clockTicks = 100;
    dateStarts(linux, state.tables());
    for (const auto& line : {contents.substr(0, contents.find('\n')), contents}) {
        (void)RemoteFileStat::read(line);
        (void)RemoteWatchedStat::read(line);
        if (const auto time = RemoteWatchedStat::time(line)) (void)time->date();
        // A start date reads only from a line with a time of day, and to the second it names.
        if (const auto start = RemoteAgent::lstart(line)) {
            if (line.find(':') == std::string_view::npos) std::abort();
            if (start->time_since_epoch() % std::chrono::seconds(1) != std::chrono::seconds(0)) std::abort();
        }
        (void)RemotePanes::read("s", line);
    }
}

// Every event of the stream fed in pieces, or the failure's text.
std::pair<std::vector<RemoteFetchChunk>, std::string> fetchChunks(const Bytes& output, std::size_t piece) {
    RemoteFetchStream stream("KESTROW_FETCH_0", 4096);
    RemoteFetchCollector collector;
    std::vector<RemoteFetchChunk> chunks;
    try {
        for (std::size_t at = 0; at < output.size(); at += piece) {
            const auto end = output.begin() + static_cast<std::ptrdiff_t>(std::min(output.size(), at + piece));
            for (auto& chunk : collector.add(stream.feed(Bytes(output.begin() + static_cast<std::ptrdiff_t>(at), end)))) {
                chunks.push_back(std::move(chunk));
            }
        }
        stream.finish();
    } catch (const RemoteFetchStream::Failure& failure) {
        return {std::move(chunks), failure.what()};
    }
    return {std::move(chunks), {}};
}

void readFetchStream(std::string_view contents) {
    // The bytes as a gzip stream, and as a fetch's output after its mark: cut anywhere, the same.
    GzipStreamDecoder decoder;
    try {
        (void)decoder.decode(bytesOf(contents));
        decoder.finish();
    } catch (const GzipStreamDecoder::Failure&) {
    }
    const Bytes output = bytesOf("login\nKESTROW_FETCH_0\n" + std::string(contents));
    const auto whole = fetchChunks(output, output.size() + 1);
    const auto cut = fetchChunks(output, 3);
    if (whole.second.empty() != cut.second.empty()) std::abort();
    if (whole.second.empty() && whole.first != cut.first) std::abort();
    for (const RemoteFetchChunk& chunk : whole.first) {
        if (chunk.offset < 0 || !text::isValidUtf8(chunk.path)) std::abort();
    }
}

void readMirrorState(std::string_view contents) {
    // A state that reads writes itself back to the same state.
    const auto state = MirrorStateJson::decode(contents);
    if (!state) return;
    const auto again = MirrorStateJson::decode(MirrorStateJson::encode(*state));
    if (!again || (text::isValidUtf8(std::string(contents)) && *again != *state)) std::abort();
}

// The drivers of the answer's own (local or worktree) entries, read as plainly as can be.
std::set<std::string> ownDrivers(std::string_view answer) {
    std::vector<std::string_view> records;
    for (std::size_t start = 0; start < answer.size();) {
        const std::size_t end = std::min(answer.find('\0', start), answer.size());
        if (end > start) records.push_back(answer.substr(start, end - start));
        start = end + 1;
    }
    std::set<std::string> drivers;
    for (std::size_t index = 0; index + 1 < records.size(); index += 2) {
        if (records[index] != "local" && records[index] != "worktree") continue;
        const std::string_view key = records[index + 1].substr(0, records[index + 1].find('\n'));
        if (!key.starts_with("filter.")) continue;
        const std::size_t dot = key.rfind('.');
        if (dot > 7) drivers.insert(std::string(key.substr(7, dot - 7)));
    }
    return drivers;
}

// No filter driver of the repository's own configuration stays on: each is switched off whole,
// or the status is refused.
void checkFilterOverrides(std::string_view contents) {
    CommandResult answer;
    answer.output = bytesOf(contents);
    const std::set<std::string> drivers = ownDrivers(contents);
    const GitFilterOverrides environment = GitCommands::filterOverrides({answer}, true);
    const GitFilterOverrides arguments = GitCommands::filterOverrides({answer}, false);
    if (environment.refusal || !environment.arguments.empty()) std::abort();
    std::set<std::pair<std::string, std::string>> entries;
    const auto count = environment.environment.find("GIT_CONFIG_COUNT");
    const std::size_t entryCount = count == environment.environment.end() ? 0 : std::stoul(count->second);
    for (std::size_t index = 0; index < entryCount; ++index) {
        const auto key = environment.environment.find("GIT_CONFIG_KEY_" + std::to_string(index));
        const auto value = environment.environment.find("GIT_CONFIG_VALUE_" + std::to_string(index));
        if (key == environment.environment.end() || value == environment.environment.end()) std::abort();
        entries.emplace(key->second, value->second);
    }
    std::set<std::string> settings(arguments.arguments.begin(), arguments.arguments.end());
    for (const std::string& driver : drivers) {
        for (const char* setting : {".clean", ".smudge", ".process"}) {
            if (!entries.contains({"filter." + driver + setting, ""})) std::abort();
            const bool cut = driver.find('=') != std::string::npos;
            if (!arguments.refusal && (cut || !settings.contains("filter." + driver + setting + "="))) std::abort();
        }
    }
}

void readGitAnswers(std::string_view contents) {
    checkFilterOverrides(contents);
    for (const int status : {0, 128}) {
        CommandResult result;
        result.exitStatus = status;
        result.output = bytesOf(contents);
        result.errorOutput = bytesOf(contents);
        // Cut at NULs into the answers of the resolve's questions, one a run.
        std::vector<CommandResult> answers;
        for (std::size_t at = 0; at <= contents.size() && answers.size() < 3;) {
            const std::size_t end = std::min(contents.find('\0', at), contents.size());
            CommandResult answer;
            answer.exitStatus = status;
            answer.output = bytesOf(contents.substr(at, end - at));
            answers.push_back(std::move(answer));
            at = end + 1;
        }
        const auto located = GitCommands::machineLocation(answers);
        for (const auto& location : {GitCommands::location(answers), located ? std::optional(located->first) : std::nullopt}) {
            if (location && (!location->root.is_absolute() || location->root.has_filename())) std::abort();
        }
        if (const auto head = GitCommands::head(result)) {
            // Only what git prints gets through: a hex object id and a name without controls.
            if (!head->commit || (head->commit->size() != 40 && head->commit->size() != 64)) std::abort();
            for (const char c : head->head.name) {
                if (static_cast<unsigned char>(c) < 0x20) std::abort();
            }
        }
        (void)GitCommands::saysUnborn(result);
        if (GitCommands::failure(result).text.size() > 4 * 600 + 8) std::abort();
        (void)GitPorcelain::parse(result.output, status != 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, contents] = fuzzing::chosenInput(data, size, 10);
    switch (choice) {
        case 0: readReport(contents); break;
        case 1: readValues(contents); break;
        case 2: readSSHWords(contents); break;
        case 3: readProjectsAndRecords(contents); break;
        case 4: writeScripts(contents); break;
        case 5: readHostingAnswers(contents); break;
        case 6: readFileAnswers(contents); break;
        case 7: readFetchStream(contents); break;
        case 8: readGitAnswers(contents); break;
        default: readMirrorState(contents); break;
    }
    return 0;
}
