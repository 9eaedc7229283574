/*
 * Answers where Codex keeps its storage, whether its program can be used, which sessions are live,
 * and what the threads are called. Most calls hand the shared context to a helper: an executable
 * probe, the installation check, or the lock survey. Thread names take two steps: records() pulls
 * id and name pairs out of the index lines, and names() folds them into one table.
 */
#include "KestrowProviders/Codex/CodexProvider.h"

#include "KestrowModel/Unimplemented.h"
#include "KestrowProviders/Codex/CodexInstallation.h"
#include "KestrowProviders/Codex/CodexThreadLocks.h"
#include "KestrowProviders/Kit/ExecutableProbe.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <utility>

namespace kestrow {

// The caches are made here once and held by shared pointers, so a copied provider goes on using
// the same ones.
CodexProvider::CodexProvider(ProviderContext context)
    : context_(std::move(context)),
      turns_(std::make_shared<CodexTurnCache>()),
      usageFiles_(std::make_shared<PlanUsageFiles>()),
      usageScan_(std::make_shared<CodexUsageScan>()) {}

std::filesystem::path CodexProvider::root() const {
    if (auto root = context_.storageRootOverride(std::string(rootVariable))) {
        return *root;
    }
    return asFolderPath(context_.homeDirectory / defaultRootPath);
}

std::vector<StoragePattern> CodexProvider::storageLayout() const {
    static const std::vector<StoragePattern> patterns{
        {".", 1, "session_index.jsonl", StoragePattern::Kind::appendOnly},
        {"sessions", 4, "rollout-*.jsonl", StoragePattern::Kind::appendOnly},
        {std::string(CodexThreadLocks::directoryName), 1, "*.lock", StoragePattern::Kind::whole},
    };
    return patterns;
}

// The key holds the file name without its folders, so a rollout keeps its key when it moves:
// sessions/a/rollout-x.jsonl and sessions/b/rollout-x.jsonl both give
// "codex:rollout:rollout-x.jsonl".
QuerySource CodexProvider::rolloutSource(const std::filesystem::path& url) {
    return QuerySource{.key = "codex:rollout:" + url.filename().string(),
                       .provider = ProviderID::codex,
                       .kind = QuerySource::Kind::transcript,
                       .url = url};
}

ProviderAvailability CodexProvider::availability() const {
    const std::vector<ExecutableProbe::ProbedCapability> probing{
        {"resume", ProviderCapabilities::resume},
        {"-c", ProviderCapabilities::perLaunchHooks},
        {"--no-daemon", ProviderCapabilities::embeddedSession},
    };
    return ExecutableProbe::availability(executableName, context_, probing,
                                         ProviderCapabilities::providerTitles | ProviderCapabilities::descriptorIdentity);
}

std::optional<InstallationUpdate> CodexProvider::installationUpdate() const {
    return CodexInstallation::update(context_);
}

LiveSessionSurvey CodexProvider::liveSessions() const {
    // For processes of another computer, paths are not resolved and a start may read early by 1.0
    // instead of 0.0.
    const bool thisComputer = context_.processDomain.isThisComputer();
    const CodexThreadLocks locks{.directory = asFolderPath(root() / CodexThreadLocks::directoryName),
                                 .inspector = context_.processInspector,
                                 .fileSystem = context_.fileSystem,
                                 .turns = turns_,
                                 .resolvesPaths = thisComputer,
                                 .startMayReadEarlyBy = thisComputer ? 0.0 : 1.0};
    return locks.survey({std::string(executableName)});
}

IdentityEvidence CodexProvider::identify(const Execution&) const {
    unimplemented("hooks");
}

Stream<StateSignal> CodexProvider::stateSignals(const Execution&) const {
    unimplemented("hooks");
}

std::optional<StateSignal> CodexProvider::stateSignal(const Bytes&) const {
    unimplemented("hooks");
}

std::vector<std::pair<std::string, std::string>> CodexProvider::records(std::span<const std::uint8_t> contents) {
    std::vector<std::pair<std::string, std::string>> named;
    for (const Bytes& line : splitLines(contents)) {
        const auto json = json::parseMending(viewOf(line));
        if (!json) continue;
        // A line that parses but has a wrong shape makes fromJson throw. Catching inside the loop
        // loses that one line and keeps the names around it.
        try {
            const auto record = CodexIndexRecord::fromJson(*json);
            if (record.id && record.thread_name && !record.thread_name->empty()) {
                named.emplace_back(*record.id, *record.thread_name);
            }
        } catch (const std::exception&) {
        }
    }
    return named;
}

// None means the index could not be told, while an empty table means it is gone or names no
// thread. Callers must keep the two apart.
std::optional<CodexProvider::ThreadNames> CodexProvider::names(const ThreadIndex& index) {
    if (std::holds_alternative<ThreadIndex::Unknown>(index.value)) return std::nullopt;
    ThreadNames table;
    if (const auto* read = std::get_if<ThreadIndex::Read>(&index.value)) {
        // Pairs come in file order and a later one replaces an earlier: "Draft" and then "Final"
        // for one id leaves "Final". A plain insert would keep the outdated name.
        for (auto& [id, name] : records(read->contents)) table.insert_or_assign(std::move(id), std::move(name));
    }
    return table;
}

}  // namespace kestrow
