#include "KestrowCore/Remote/RemoteConnectReport.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteEnvironmentFilter.h"
#include "KestrowModel/RemoteScript.h"

#include <algorithm>

namespace kestrow {

namespace {

using Report = RemoteConnectReport;
using Table = std::map<std::string, std::vector<Bytes>>;

const std::string_view protectedPrefix = "b64:";

Bytes valueOf(const Bytes& field) {
    const std::string_view text = viewOf(field);
    if (text.substr(0, protectedPrefix.size()) != protectedPrefix) return field;
    return base64::decode(text.substr(protectedPrefix.size())).value_or(Bytes{});
}

std::optional<std::string> textOf(const Table& table, const std::string& key) {
    const auto found = table.find(key);
    if (found == table.end() || found->second.empty() || found->second.front().empty()) return std::nullopt;
    return text::validUtf8(viewOf(found->second.front()));
}

std::optional<std::int64_t> numberOf(const Table& table, const std::string& key) {
    const std::optional<std::string> text = textOf(table, key);
    return text ? remoteNumber(*text) : std::nullopt;
}

std::optional<bool> flagOf(const Table& table, const std::string& key) {
    const std::optional<std::string> text = textOf(table, key);
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

std::optional<std::string> pathOf(const Table& table, const std::string& key) {
    std::optional<std::string> text = textOf(table, key);
    if (text && text->front() == '/') return text;
    return std::nullopt;
}

template <class Enum, std::size_t N>
Enum byRawValue(const std::optional<std::string>& text, const std::pair<const char*, Enum> (&values)[N], Enum otherwise) {
    if (text) {
        for (const auto& [raw, value] : values) {
            if (*text == raw) return value;
        }
    }
    return otherwise;
}

std::optional<Bytes> firstValue(const Table& table, const std::string& key) {
    const auto found = table.find(key);
    if (found == table.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
}

std::size_t find(const Bytes& bytes, std::size_t from, std::string_view what) {
    const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())), bytes.end(),
                                what.begin(), what.end());
    return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

void readRuntime(Report& report, const Table& table) {
    report.runtimeFolder = pathOf(table, "runtime");
    const std::string state = textOf(table, "runtime-state").value_or("missing");
    if (state == "ok" && report.runtimeFolder) {
        report.runtimeState = {Report::RuntimeState::Kind::ready, {}};
    } else if (state == "look-only") {
        report.runtimeState = {Report::RuntimeState::Kind::lookedOnly, {}};
    } else {
        report.runtimeState = {Report::RuntimeState::Kind::failed, state};
    }
}

void readEnvironment(Report& report, const Table& table, std::string_view opening, std::string_view closing) {
    const auto interactive = Report::capturedEnvironment(firstValue(table, "env-ilc"), textOf(table, "env-ilc-status"),
                                                         opening, closing);
    if (interactive) {
        report.environment = RemoteEnvironmentFilter::keepingWhatOutlivesTheConnection(*interactive);
        report.environmentSource = Report::EnvironmentSource::interactiveLogin;
        return;
    }
    const auto login = Report::capturedEnvironment(firstValue(table, "env-lc"), textOf(table, "env-lc-status"), opening,
                                                   closing);
    if (login) {
        report.environment = RemoteEnvironmentFilter::keepingWhatOutlivesTheConnection(*login);
        report.environmentSource = Report::EnvironmentSource::login;
    }
}

void readHosted(Report& report, const Table& table, const std::vector<std::vector<Bytes>>& hosted) {
    const std::optional<std::string> state = textOf(table, "hosted-state");
    if (state == "ok") {
        report.hostedState = {Report::HostedState::Kind::listed, {}};
        for (const auto& fields : hosted) {
            if (auto session = RemoteHostedSession::fromFields(fields)) report.hosted.push_back(std::move(*session));
        }
    } else if (state == "no-server") {
        report.hostedState = {Report::HostedState::Kind::noServer, {}};
    } else if (state == "no-tmux") {
        report.hostedState = {Report::HostedState::Kind::noTmux, {}};
    } else if (state == "skipped") {
        report.hostedState = {Report::HostedState::Kind::failed, "not asked"};
    } else {
        report.hostedState = {Report::HostedState::Kind::failed, textOf(table, "hosted-error").value_or("tmux did not say")};
    }
}

void readFileTools(Report& report, const Table& table) {
    if (table.count("file-digest") == 0) return;
    RemoteFileTools tools;
    tools.digest = RemoteFileTools::digestFromString(textOf(table, "file-digest").value_or(""));
    tools.resolver = RemoteFileTools::resolverFromString(textOf(table, "file-resolve").value_or(""));
    tools.resolvesMissing = flagOf(table, "file-realpath-m") == true;
    if (auto flag = textOf(table, "file-base64"); flag && RemoteFileTools::base64DecodeFlags().count(*flag) != 0) {
        tools.base64Decode = flag;
    }
    tools.copier = RemoteFileTools::copierFromString(textOf(table, "file-cp").value_or("")).value_or(RemoteFileTools::Copier::other);
    tools.headTakesNUL = flagOf(table, "file-head-z") == true;
    tools.isCaseSensitive = flagOf(table, "file-case-sensitive");
    tools.moveRefusesFolders = flagOf(table, "file-mv-t") == true;
    report.fileTools = tools;
}

}  // namespace

const char* RemoteConnectReport::ParseError::what() const noexcept {
    return kind_ == Kind::noStartMark ? "the connect script did not start"
                                      : "the connect script stopped before it finished";
}

std::vector<std::vector<Bytes>> RemoteConnectReport::records(const Bytes& answer) {
    std::vector<std::vector<Bytes>> records;
    std::size_t start = 0;
    while (true) {
        const auto end = std::find(answer.begin() + static_cast<std::ptrdiff_t>(start), answer.end(), '\n');
        if (end == answer.end()) break;
        const std::size_t stop = static_cast<std::size_t>(end - answer.begin());
        if (stop > start) {
            std::vector<Bytes> fields;
            std::size_t field = start;
            for (std::size_t at = start; at <= stop; ++at) {
                if (at == stop || answer[at] == '\t') {
                    fields.emplace_back(answer.begin() + static_cast<std::ptrdiff_t>(field),
                                        answer.begin() + static_cast<std::ptrdiff_t>(at));
                    field = at + 1;
                }
            }
            records.push_back(std::move(fields));
        }
        start = stop + 1;
    }
    return records;
}

std::optional<std::map<std::string, std::string>> RemoteConnectReport::capturedEnvironment(
    const std::optional<Bytes>& output, const std::optional<std::string>& status, std::string_view opening,
    std::string_view closing) {
    if (!output || !status || (*status != "0" && *status != "-")) return std::nullopt;
    const std::string open = std::string(opening) + "\n";
    const std::string close = std::string(closing) + "\n";
    const std::size_t begin = find(*output, 0, open);
    if (begin == std::string::npos) return std::nullopt;
    const std::size_t from = begin + open.size();
    const std::size_t end = find(*output, from, close);
    if (end == std::string::npos) return std::nullopt;
    std::map<std::string, std::string> variables;
    std::size_t start = from;
    while (start < end) {
        std::size_t stop = start;
        while (stop < end && (*output)[stop] != 0) ++stop;
        if (stop > start) {
            const std::string piece = text::validUtf8(
                std::string_view(reinterpret_cast<const char*>(output->data()) + start, stop - start));
            const std::size_t equals = piece.find('=');
            if (equals != std::string::npos && equals > 0) variables[piece.substr(0, equals)] = piece.substr(equals + 1);
        }
        start = stop + 1;
    }
    if (variables.empty()) return std::nullopt;
    return variables;
}

RemoteConnectReport RemoteConnectReport::read(const Bytes& output, std::string_view startMark,
                                              std::string_view environmentOpening, std::string_view environmentClosing) {
    const std::optional<Bytes> answer = RemoteScript::output(output, startMark);
    if (!answer) throw ParseError(ParseError::Kind::noStartMark);
    const auto all = records(*answer);
    if (all.empty() || all.back().front() != bytesOf("end")) throw ParseError(ParseError::Kind::incomplete);

    Report report;
    Table table;
    std::vector<std::vector<Bytes>> hosted;
    for (const auto& record : all) {
        const std::string key = text::validUtf8(viewOf(record.front()));
        std::vector<Bytes> values;
        for (std::size_t i = 1; i < record.size(); ++i) values.push_back(valueOf(record[i]));
        if (key == "hosted") {
            hosted.push_back(std::move(values));
        } else if (key == "file-staging-kept") {
            if (!values.empty() && text::isValidUtf8(viewOf(values.front()))) {
                report.stagingFilesKept.emplace_back(viewOf(values.front()));
            }
        } else {
            table[key] = std::move(values);
        }
    }

    const std::optional<std::string> os = textOf(table, "os");
    if (os == "linux") {
        report.system = {System::Kind::linux, {}};
    } else if (os == "darwin") {
        report.system = {System::Kind::darwin, {}};
    } else {
        report.system = {System::Kind::unsupported, os.value_or("")};
    }
    report.systemName = textOf(table, "os-name");
    static const std::pair<const char*, Userland> userlands[] = {
        {"gnu", Userland::gnu}, {"bsd", Userland::bsd}, {"busybox", Userland::busybox}, {"unknown", Userland::unknown}};
    report.userland = byRawValue(textOf(table, "userland"), userlands, Userland::unknown);
    if (auto text = textOf(table, "identity")) report.identity = RemoteIdentity::fromText(*text);
    report.pidNamespace = textOf(table, "pid-namespace");
    report.bootTime = numberOf(table, "boot-time");
    report.clockTicks = numberOf(table, "clock-ticks");
    report.now = numberOf(table, "now");
    report.home = textOf(table, "home");
    report.shell = textOf(table, "shell");
    report.user = textOf(table, "user");
    static const std::pair<const char*, AwkKind> awks[] = {{"gawk", AwkKind::gawk},
                                                           {"mawk", AwkKind::mawk},
                                                           {"bsd", AwkKind::bsd},
                                                           {"busybox", AwkKind::busybox},
                                                           {"unknown", AwkKind::unknown}};
    report.awk = byRawValue(textOf(table, "awk"), awks, AwkKind::unknown);
    report.awkPath = textOf(table, "awk-path");
    report.awkVersion = textOf(table, "awk-version");
    static const std::pair<const char*, StatDialect> stats[] = {
        {"gnu", StatDialect::gnu}, {"bsd", StatDialect::bsd}, {"unknown", StatDialect::unknown}};
    report.stat = byRawValue(textOf(table, "stat"), stats, StatDialect::unknown);
    report.wrapperTools = {pathOf(table, "tool-env"), pathOf(table, "tool-sed"), pathOf(table, "tool-rm")};
    report.killUserProcesses = flagOf(table, "logind-kill-user-processes");
    report.linger = flagOf(table, "logind-linger");
    const std::optional<std::string> systemdRun = textOf(table, "systemd-run");
    if (systemdRun == "yes") report.systemdRun = SystemdRun::works;
    if (systemdRun == "no") report.systemdRun = SystemdRun::fails;
    if (systemdRun == "skipped") report.systemdRun = SystemdRun::notAsked;
    readRuntime(report, table);
    readEnvironment(report, table, environmentOpening, environmentClosing);
    for (const char* tool : {"tmux", "claude", "codex", "git"}) {
        if (auto path = pathOf(table, std::string("path-") + tool)) report.toolPaths[tool] = *path;
    }
    report.hasTmux256colorTerminfo = flagOf(table, "terminfo-tmux-256color");
    report.tmuxVersion = textOf(table, "tmux-version");
    readHosted(report, table, hosted);
    readFileTools(report, table);
    report.stagingFilesRemoved = numberOf(table, "file-staging-removed");
    report.maxSessions = numberOf(table, "max-sessions");
    if (std::optional<Bytes> answer = firstValue(table, "codex-app-server")) {
        report.codexAppServer = CodexAppServerAnswer{numberOf(table, "codex-app-server-status"), std::move(*answer)};
    }
    return report;
}

std::optional<RemoteTmuxVersion> RemoteConnectReport::tmuxRelease() const {
    return tmuxVersion ? RemoteTmuxVersion::fromPrinted(*tmuxVersion) : std::nullopt;
}

bool RemoteConnectReport::isRuntimeFolderTerminalSafe() const {
    return runtimeFolder && !RemoteQuoting::terminalRefusal(*runtimeFolder);
}

std::optional<double> RemoteConnectReport::clockSkew(Date relativeTo) const {
    if (!now) return std::nullopt;
    const double given = std::chrono::duration<double>(relativeTo.time_since_epoch()).count();
    return static_cast<double>(*now) - given;
}

}  // namespace kestrow
