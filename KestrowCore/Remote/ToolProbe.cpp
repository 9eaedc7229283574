#include "KestrowCore/Remote/ToolProbe.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteFields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

namespace kestrow {

namespace {

constexpr const char* functions = R"KS(ks_tab=$(printf '\t')
ks_stat() {
  if [ "$KS_STAT" = bsd ]; then
    stat -L -f '%i %z %m' "$1" 2>/dev/null
  else
    stat -L -c '%i %s %Y' "$1" 2>/dev/null
  fi
}
ks_version() {
  if [ -n "$KS_RT" ] && [ -d "$KS_RT" ]; then
    ks_vf=$KS_RT/version.$$.$2
    (if [ -n "$KS_PATH" ]; then PATH=$KS_PATH; export PATH; fi; exec "$1" --version) </dev/null >"$ks_vf" 2>/dev/null &
    ks_vp=$!
    (sleep "$KS_WAIT"; kill -s KILL "$ks_vp") </dev/null >/dev/null 2>&1 &
    ks_vw=$!
    wait "$ks_vp" 2>/dev/null
    kill "$ks_vw" 2>/dev/null
    wait "$ks_vw" 2>/dev/null
    ks_vl=
    IFS= read -r ks_vl <"$ks_vf" || :
    rm -f "$ks_vf"
    printf '%s' "$ks_vl"
  else
    {
      (if [ -n "$KS_PATH" ]; then PATH=$KS_PATH; export PATH; fi; exec "$1" --version) </dev/null 2>/dev/null &
      ks_vp=$!
      (sleep "$KS_WAIT"; kill -s KILL "$ks_vp") </dev/null >/dev/null 2>&1 &
      ks_vw=$!
      wait "$ks_vp" 2>/dev/null
      kill "$ks_vw" 2>/dev/null
      wait "$ks_vw" 2>/dev/null
      printf '\n'
    } | { IFS= read -r ks_vl; printf '%s' "$ks_vl"; }
  fi
  return 0
}
ks_probe() {
  ks_p=$2
  case "$ks_p" in
  '~') ks_p=$HOME ;;
  '~/'*) ks_p=$HOME/${ks_p#'~/'} ;;
  esac
  ks_s=
  ks_v=
  if [ -f "$ks_p" ] && [ -x "$ks_p" ]; then
    ks_s=$(ks_stat "$ks_p")
    ks_v=$(ks_version "$ks_p" "$3" | tr -d '\t\r\n')
  fi
  case "$ks_p" in
  *"$ks_tab"*) ks_p= ;;
  esac
  printf '%s\t%s\t%s\t%s\n' "$1" "$ks_p" "$ks_s" "$ks_v"
}
)KS";

std::optional<std::uint64_t> unsignedNumber(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> seconds(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<FileMetadata> metadataOf(const std::string& stat) {
    const std::vector<std::string> parts = remoteFields(stat, ' ', false);
    if (parts.size() != 3) return std::nullopt;
    const auto inode = unsignedNumber(parts[0]);
    const auto size = unsignedNumber(parts[1]);
    const auto modifiedSeconds = seconds(parts[2]);
    const auto modified = modifiedSeconds ? checkedDateFromSecondsSince1970(*modifiedSeconds) : std::nullopt;
    if (!inode || !size || !modified) return std::nullopt;
    return FileMetadata{*inode, *size, *modified};
}

// Each tool's `--version` may take its whole deadline (a program starting a runtime, a hung
// one): with a folder to put their lines in, the tools are asked side by side and their lines
// given in order once all have answered; without one, one after the other through the pipe.
std::string probes(const std::vector<std::string>& keys, const std::map<std::string, std::string>& paths) {
    std::string sideBySide = "if [ -n \"$KS_RT\" ] && [ -d \"$KS_RT\" ]; then\n";
    std::string inTurn = "else\n";
    std::string lines;
    std::string files;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        const std::string call = "ks_probe " + RemoteQuoting::singleQuoted(keys[index]) + " " +
                                 RemoteQuoting::singleQuoted(paths.at(keys[index])) + " " + std::to_string(index);
        const std::string file = "\"$KS_RT/probe.$$." + std::to_string(index) + "\"";
        sideBySide += "  " + call + " >" + file + " 2>/dev/null &\n";
        inTurn += "  " + call + "\n";
        lines += "  cat " + file + " 2>/dev/null\n";
        files += " " + file;
    }
    sideBySide += "  wait\n" + lines;
    if (!files.empty()) sideBySide += "  rm -f" + files + "\n";
    return sideBySide + inTurn + "fi\n";
}

}  // namespace

ToolProbe ToolProbe::make(const std::map<std::string, std::string>& paths, RemoteConnectReport::StatDialect stat,
                          const std::optional<std::string>& searchPath, const std::optional<std::string>& runtimeFolder,
                          int versionDeadline) {
    ToolProbe probe;
    for (const auto& [key, path] : paths) probe.keys.push_back(key);
    std::string body = "KS_PATH=" + RemoteQuoting::singleQuoted(searchPath.value_or("")) + "\n";
    body += "KS_STAT=" + RemoteQuoting::singleQuoted(stat == RemoteConnectReport::StatDialect::bsd ? "bsd" : "gnu") + "\n";
    body += "KS_RT=" + RemoteQuoting::singleQuoted(runtimeFolder.value_or("")) + "\n";
    body += "KS_WAIT=" + std::to_string(std::max(versionDeadline, 1)) + "\n";
    body += functions;
    body += probes(probe.keys, paths);
    body += "printf 'end\\n'";
    probe.script = RemoteScript::make(std::move(body), RemoteToken::make("KESTROW_"));
    return probe;
}

std::optional<std::string> ToolProbe::version(std::string_view line) {
    static const std::regex pattern(R"([0-9]+\.[0-9]+\.[0-9]+[A-Za-z0-9.+-]*)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(line.begin(), line.end(), match, pattern)) return std::nullopt;
    return match.str();
}

std::optional<std::map<std::string, ToolProbe::Answer>> ToolProbe::answers(const Bytes& output, std::int32_t status) const {
    if (status != 0) return std::nullopt;
    const std::string text = text::validUtf8(viewOf(output));
    const bool ended = text == "end\n" || (text.size() > 5 && text.compare(text.size() - 5, 5, "\nend\n") == 0);
    if (!ended) return std::nullopt;
    std::map<std::string, Answer> found;
    for (const std::string& line : remoteFields(text, '\n', false)) {
        const std::vector<std::string> fields = remoteFields(line, '\t', true);
        if (fields.size() != 4 || fields[1].empty()) continue;
        if (std::find(keys.begin(), keys.end(), fields[0]) == keys.end()) continue;
        Answer answer{fields[1], metadataOf(fields[2]), std::nullopt};
        if (answer.metadata) answer.version = version(fields[3]);
        found[fields[0]] = std::move(answer);
    }
    return found;
}

ToolProbe ToolProbe::checking(const std::string& path, ProviderID provider, const RemoteConnectReport& report) {
    std::optional<std::string> searchPath;
    if (const auto found = report.environment.find("PATH"); found != report.environment.end()) searchPath = found->second;
    std::optional<std::string> runtimeFolder;
    if (report.runtimeState.kind == RemoteConnectReport::RuntimeState::Kind::ready) runtimeFolder = report.runtimeFolder;
    return make({{std::string(toString(provider)), path}}, report.stat, searchPath, runtimeFolder, 15);
}

RemoteExecutableCheck ToolProbe::check(const std::optional<std::map<std::string, Answer>>& answers, ProviderID provider,
                                       const std::string& machineName) {
    if (!answers) return RemoteExecutableCheck::unknown(machineName + "'s answer stopped part way");
    const auto answer = answers->find(std::string(toString(provider)));
    if (answer == answers->end() || !answer->second.metadata) return RemoteExecutableCheck::notThere();
    return RemoteExecutableCheck::found(RemoteTool{answer->second.path, answer->second.version, true, false});
}

}  // namespace kestrow
