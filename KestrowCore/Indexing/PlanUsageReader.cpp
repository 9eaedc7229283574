#include "KestrowCore/Indexing/PlanUsageReader.h"

#include "KestrowBase/Locked.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/System/PrivateFiles.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/LaunchEnvironment.h"

#include <system_error>
#include <utility>
#include <vector>

namespace kestrow {

namespace {

PlanUsageCheckRun failedRun(std::string reason) {
    return PlanUsageCheckRun{PlanUsageCheckOutcome::failed(std::move(reason)), std::nullopt};
}

// The command as the agent gave it, but with the login shell's environment under its own
// variables instead of the application's process environment.
Command checkCommand(const Command& given, const Command::Environment& captured) {
    Command command;
    command.executable = given.executable;
    command.arguments = given.arguments;
    command.workingDirectory = given.workingDirectory;
    command.environment = LaunchEnvironment::environment(captured, given.environment);
    command.timeout = given.timeout;
    command.outputLimit = given.outputLimit;
    command.inheritsEnvironment = false;
    return command;
}

}  // namespace

PlanUsageReader::PlanUsageReader(std::shared_ptr<ProviderRegistry> registry, std::shared_ptr<CommandRunning> runner,
                                 CapturedEnvironment captured, std::optional<std::filesystem::path> checkFolder)
    : registry_(std::move(registry)),
      runner_(std::move(runner)),
      captured_(std::move(captured)),
      checkFolder_(std::move(checkFolder)) {}

std::map<ProviderID, PlanUsage> PlanUsageReader::read() const {
    using Answer = std::pair<ProviderID, std::optional<PlanUsage>>;
    Locked<std::vector<Answer>> finished;
    {
        std::vector<Task> children;
        for (const auto& entry : registry_->local()) {
            children.emplace_back(
                [provider = entry.provider, &finished] {
                    Answer answer{provider->id(), std::nullopt};
                    try {
                        answer.second = provider->planUsage();
                    } catch (const std::exception&) {
                        // A provider that cannot tell is left out, like one that knows nothing.
                    }
                    finished.withLock([&](std::vector<Answer>& answers) { answers.push_back(std::move(answer)); });
                },
                "co.hollowbay.Kestrow.planUsage");
        }
        for (auto& child : children) child.wait();
    }
    std::map<ProviderID, PlanUsage> table;
    finished.withLock([&](std::vector<Answer>& answers) {
        for (auto& [id, usage] : answers) {
            if (usage) table.insert_or_assign(id, std::move(*usage));
        }
    });
    return table;
}

// The agent runs in the folder as in a project of its own, and takes the project settings,
// instructions and helpers it finds there: the folder is this account's alone (0700, never a
// link) and holds nothing the check did not bring. Why it cannot be made so; none once it is.
std::optional<std::string> PlanUsageReader::emptyCheckFolder(const std::filesystem::path& folder) {
    try {
        PrivateFiles::makeFolder(folder);
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
            // Links are removed, never followed.
            std::filesystem::remove_all(entry.path());
        }
    } catch (const SystemError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

std::optional<PlanUsageCheckRun> PlanUsageReader::check(ProviderID id) const {
    if (!runner_ || !checkFolder_) return std::nullopt;
    const auto provider = registry_->provider(ProviderInstance{std::nullopt, id});
    if (!provider) return std::nullopt;
    const auto given = provider->planUsageCheck(*checkFolder_);
    if (!given) return std::nullopt;

    if (const std::optional<std::string> unusable = emptyCheckFolder(*checkFolder_)) {
        return failedRun("Moorwick could not make its folder for the check: " + *unusable);
    }

    const auto command = checkCommand(*given, captured_ ? captured_() : Command::Environment{});
    CommandResult result;
    try {
        result = runner_->run(command);
    } catch (const std::exception& error) {
        return failedRun(command.executable.filename().string() + " did not finish: " + error.what());
    }
    PlanUsageCheckRun run{provider->planUsageCheckOutcome(result), std::nullopt};
    if (std::holds_alternative<PlanUsageCheckOutcome::Stopped>(run.outcome.value)) {
        const auto availability = provider->availability();
        if (const auto* usable = availability.usableCase()) run.agentVersion = usable->version;
    }
    return run;
}

}  // namespace kestrow
