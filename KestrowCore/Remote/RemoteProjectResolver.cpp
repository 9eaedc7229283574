#include "KestrowCore/Remote/RemoteProjectResolver.h"

#include "KestrowCore/Git/GitCommands.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/PathKey.h"

#include <charconv>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

constexpr Duration baseTimeout = std::chrono::seconds(30);
constexpr Duration timeoutPerFolder = std::chrono::milliseconds(50);
constexpr std::int64_t outputLimit = 16 * 1024 * 1024;

// git writes straight into the answer, ended by a line of the run's end token and its status:
// capturing its output in the shell ($(...), then a byte count or an encoder) costs a pipe and
// more processes per folder, which a batch of hundreds of folders feels. The token is made
// afresh for each script, after its folders were given, so no output can hold it. The folders
// come as quoted words, so that any name, one with a line feed too, reaches git as it is.
// What git says on its error stream (a warning may come after the path it printed) goes to a
// file of the script's own, which a question that failed copies after its status with the
// shell's own reading, ended by the end token and an empty field; where no file can be made,
// the errors are not said.
constexpr const char* firstPiece = R"KS(
ks_e=$(mktemp "${TMPDIR:-/tmp}/kestrow-git.XXXXXX" 2>/dev/null)
if [ -n "$ks_e" ]; then
  trap 'rm -f -- "$ks_e"' EXIT
  trap 'rm -f -- "$ks_e"; exit 1' HUP INT TERM PIPE
else
  ks_e=/dev/null
fi
ks_errors() {
  ks_l=
  while IFS= read -r ks_l; do printf '%s\n' "$ks_l"; ks_l=; done <"$ks_e"
  printf '%s\n%s\t\n' "$ks_l" "$KS_END"
}
printf '%s\n' "$KS_END"
ks_i=0
for ks_d in )KS";

constexpr const char* folderPiece = R"KS(; do
  if [ ! -e "$ks_d" ] && [ ! -h "$ks_d" ]; then
    case $(LC_ALL=C ls -d -- "$ks_d" 2>&1 >/dev/null) in
      *'No such file or directory'*) printf '%s\tmissing\n' "$ks_i" ;;
      *) printf '%s\tunknown\n' "$ks_i" ;;
    esac
  elif [ -z "$KS_GIT" ]; then
    printf '%s\tno-git\n' "$ks_i"
  else
    printf '%s\tgit\n' "$ks_i"
)KS";

// After each question: its status, its errors when it failed, and the next question only when
// it was answered.
constexpr const char* questionEnd = R"KS( 2>"$ks_e" </dev/null
    ks_s=$?
    printf '\n%s\t%s\n' "$KS_END" "$ks_s"
    [ "$ks_s" -eq 0 ] || ks_errors
)KS";

constexpr const char* lastPiece = R"KS(  fi
  ks_i=$((ks_i + 1))
done)KS";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// A number as the resolver's script writes it, a leading "+" allowed. Not named `decimal`: that
// name is the shared reader's, which refuses the "+", and files built together see each other's.
template <class Number>
std::optional<Number> answeredNumber(const std::string& text) {
    Number value{};
    const char* begin = text.data();
    if (!text.empty() && text.front() == '+') ++begin;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (begin == text.data() + text.size() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<RemoteProjectResolver> RemoteProjectResolver::make(MachineID machine) {
    return std::shared_ptr<RemoteProjectResolver>(new RemoteProjectResolver(std::move(machine)));
}

RemoteProjectResolver::~RemoteProjectResolver() {
    // The request holds the resolver weakly: it finds it gone and ends without effect.
    if (task_) task_->cancelAndDetach();
}

bool RemoteProjectResolver::canBeAsked(const std::string& key) {
    return !key.empty() && key.front() == '/' && key.find('\0') == std::string::npos;
}

RemoteScript RemoteProjectResolver::script(const std::vector<std::string>& folders, const std::optional<std::string>& git) {
    std::string body = "KS_GIT=" + RemoteQuoting::singleQuoted(git.value_or(""));
    body += "\nKS_END=" + RemoteToken::make("KESTROW_END_");
    body += firstPiece;
    for (std::size_t index = 0; index < folders.size(); ++index) {
        if (index > 0) body += ' ';
        body += RemoteQuoting::singleQuoted(folders[index]);
    }
    body += folderPiece;
    std::string environment;
    for (const auto& [name, value] : GitCommands::callEnvironment()) {
        environment += name + "=" + RemoteQuoting::singleQuoted(value) + " ";
    }
    const auto& questions = GitCommands::resolveQuestions();
    for (std::size_t index = 0; index < questions.size(); ++index) {
        if (index > 0) body += "    if [ \"$ks_s\" -eq 0 ]; then\n";
        body += "    " + environment + "\"$KS_GIT\" -C \"$ks_d\"";
        for (const std::string& argument : questions[index]) body += " " + RemoteQuoting::singleQuoted(argument);
        body += questionEnd;
    }
    for (std::size_t index = 1; index < questions.size(); ++index) body += "    fi\n";
    body += lastPiece;
    body += "\nprintf 'end\\n'";
    return RemoteScript::make(std::move(body), RemoteToken::make("KESTROW_"));
}

std::optional<RemoteProjectResolver::Answers> RemoteProjectResolver::answers(const Bytes& output) {
    const std::string text = stringOf(output);
    std::size_t at = text.find('\n');
    if (at == std::string::npos || !RemoteToken::isWellFormed(std::string_view(text).substr(0, at))) return std::nullopt;
    const std::string ending = "\n" + text.substr(0, at) + "\t";
    ++at;
    Answers found;
    while (at < text.size()) {
        const std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos) return std::nullopt;
        const std::string line = text.substr(at, lineEnd - at);
        at = lineEnd + 1;
        if (line == "end") {
            if (at != text.size()) return std::nullopt;
            return found;
        }
        if (line.empty()) continue;
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() < 2) continue;
        const std::optional<std::size_t> index = answeredNumber<std::size_t>(fields[0]);
        if (!index) continue;
        const std::string& kind = fields[1];
        if (kind == "missing") {
            found[*index] = Answer::missing();
        } else if (kind == "unknown") {
            found[*index] = Answer::unknown();
        } else if (kind == "no-git") {
            found[*index] = Answer::noGit();
        } else if (kind == "git" && fields.size() == 2) {
            // Each question's output runs up to the end token's line (a git that prints nothing
            // leaves the line feed before it), and so do the errors of one that failed; without
            // that line the rest cannot be told from the output. The questions go on up to the
            // first that failed.
            std::vector<CommandResult> printed;
            bool readable = true;
            while (printed.size() < GitCommands::resolveQuestions().size() && (printed.empty() || printed.back().exitStatus == 0)) {
                const std::size_t ended = text.find(ending, at);
                if (ended == std::string::npos) return std::nullopt;
                CommandResult answer;
                answer.output = bytesOf(std::string_view(text).substr(at, ended - at));
                const std::size_t statusAt = ended + ending.size();
                const std::size_t statusEnd = text.find('\n', statusAt);
                if (statusEnd == std::string::npos) return std::nullopt;
                at = statusEnd + 1;
                const std::optional<std::int32_t> status = answeredNumber<std::int32_t>(text.substr(statusAt, statusEnd - statusAt));
                if (!status) readable = false;
                answer.exitStatus = status.value_or(-1);
                if (status && *status != 0) {
                    const std::size_t errorsEnded = text.find(ending, at);
                    if (errorsEnded == std::string::npos) return std::nullopt;
                    answer.errorOutput = bytesOf(std::string_view(text).substr(at, errorsEnded - at));
                    const std::size_t fieldAt = errorsEnded + ending.size();
                    const std::size_t fieldEnd = text.find('\n', fieldAt);
                    if (fieldEnd == std::string::npos) return std::nullopt;
                    if (fieldEnd != fieldAt) readable = false;
                    at = fieldEnd + 1;
                }
                printed.push_back(std::move(answer));
            }
            if (readable) found[*index] = Answer::git(std::move(printed));
        }
    }
    return std::nullopt;
}

std::optional<RemoteProjectResolver::Answers> RemoteProjectResolver::ask(const std::map<std::string, fs::path>& batch,
                                                                         RemoteRunning& over,
                                                                         const std::optional<std::string>& git) {
    std::vector<std::string> keys;
    for (const auto& [key, folder] : batch) keys.push_back(key);  // a map's keys are in ascending order
    const Duration timeout = baseTimeout + timeoutPerFolder * static_cast<std::int64_t>(keys.size());
    RemoteRunResult result;
    try {
        result = over.run(script(keys, git), timeout, outputLimit);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.exitStatus != 0 || result.isTruncated) return std::nullopt;
    return answers(result.output);
}

ProjectRef RemoteProjectResolver::ownProject(const fs::path& folder) const {
    ProjectRef project;
    project.path = folder;
    project.machine = machine_;
    return project;
}

std::optional<RemoteProjectResolver::Resolution> RemoteProjectResolver::resolve(const Answer& answer,
                                                                                const fs::path& folder) const {
    switch (answer.kind) {
        case Answer::Kind::unknown: return std::nullopt;
        case Answer::Kind::missing: {
            ProjectRef project = ownProject(folder);
            project.isMissing = true;
            return Resolution{std::move(project), false};
        }
        case Answer::Kind::noGit: return Resolution{ownProject(folder), true};
        case Answer::Kind::git: break;
    }
    if (answer.printed.empty()) return Resolution{ownProject(folder), true};
    CommandResult result = answer.printed.back();
    if (result.exitStatus == 0) {
        const std::optional<GitWorktreeLocation> location = GitCommands::location(answer.printed);
        if (!location) return Resolution{ownProject(folder), true};
        ProjectRef project = ownProject(location->root);
        project.repositoryRoot = location->root;
        project.gitDirectory = location->gitDirectory;
        project.commonGitDirectory = location->commonGitDirectory;
        return Resolution{std::move(project), true};
    }
    const GitObservation failure = GitCommands::failure(result);
    const bool isFinal = failure.kind == GitObservation::Kind::noRepository || failure.kind == GitObservation::Kind::refused;
    return Resolution{ownProject(folder), isFinal};
}

void RemoteProjectResolver::connected(std::shared_ptr<RemoteRunning> remote, std::optional<std::string> gitPath) {
    std::unique_lock lock(mutex_);
    if (gitPath != gitPath_) {
        resolved_.clear();
        lastAnswer_.clear();
    }
    remote_ = std::move(remote);
    gitPath_ = std::move(gitPath);
    ++epoch_;
    askWaiting(lock);
}

void RemoteProjectResolver::disconnected() {
    std::lock_guard lock(mutex_);
    remote_.reset();
}

ResolvedProjects RemoteProjectResolver::projects(const std::vector<fs::path>& folders, Answered answered) {
    std::unique_lock lock(mutex_);
    answered_ = std::move(answered);
    ResolvedProjects result;
    for (const fs::path& folder : folders) {
        const std::string key = pathKey(folder);
        if (const auto final = resolved_.find(key); final != resolved_.end()) {
            result[key] = final->second;
            continue;
        }
        const auto last = lastAnswer_.find(key);
        result[key] = last != lastAnswer_.end() ? last->second : ownProject(folder);
        if (canBeAsked(key) && !asking_.contains(key)) waiting_[key] = folder;
    }
    askWaiting(lock);
    return result;
}

void RemoteProjectResolver::askWaiting(std::unique_lock<std::mutex>&) {
    if (requestRunning_ || !remote_ || waiting_.empty()) return;
    std::map<std::string, fs::path> batch = std::move(waiting_);
    waiting_.clear();
    asking_.clear();
    for (const auto& [key, folder] : batch) asking_.insert(key);
    requestRunning_ = true;
    const std::weak_ptr<RemoteProjectResolver> weak = weak_from_this();
    std::shared_ptr<Task> previous = std::move(task_);
    task_ = std::make_shared<Task>(Task::unparented(
        [weak, batch = std::move(batch), remote = remote_, git = gitPath_, epoch = epoch_] {
            const std::optional<Answers> answers = ask(batch, *remote, git);
            if (auto self = weak.lock()) self->finish(batch, answers, epoch);
        },
        "project resolver"));
    // A finished request's task (possibly this very thread's) lets its thread end on its own.
    if (previous) previous->cancelAndDetach();
}

void RemoteProjectResolver::finish(const std::map<std::string, fs::path>& batch, const std::optional<Answers>& answers,
                                   std::int64_t askedEpoch) {
    std::unique_lock lock(mutex_);
    requestRunning_ = false;
    asking_.clear();
    if (!answers) {
        Log::remote.info("{}'s folders could not be resolved now; they stand for themselves", machine_.rawValue());
        for (const auto& [key, folder] : batch) {
            if (!resolved_.contains(key)) waiting_.emplace(key, folder);
        }
        if (epoch_ != askedEpoch) askWaiting(lock);
        return;
    }
    ResolvedProjects changes;
    std::size_t index = 0;
    for (const auto& [key, folder] : batch) {
        const auto answer = answers->find(index++);
        if (answer == answers->end()) continue;
        std::optional<Resolution> resolution = resolve(answer->second, folder);
        if (!resolution) continue;
        ProjectRef previous = ownProject(folder);
        if (const auto final = resolved_.find(key); final != resolved_.end()) {
            previous = final->second;
        } else if (const auto last = lastAnswer_.find(key); last != lastAnswer_.end()) {
            previous = last->second;
        }
        if (resolution->isFinal) {
            resolved_[key] = resolution->project;
            lastAnswer_.erase(key);
        } else {
            lastAnswer_[key] = resolution->project;
        }
        if (resolution->project != previous) changes[key] = std::move(resolution->project);
    }
    const Answered answered = answered_;
    if (!changes.empty() && answered) {
        lock.unlock();
        answered(changes);
        lock.lock();
    }
    askWaiting(lock);
}

}  // namespace kestrow
