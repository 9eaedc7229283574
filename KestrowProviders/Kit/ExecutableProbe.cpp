/*
 * Turns a program name into an availability in three stages: a search for the executable, two
 * child runs, and a reading of their text. The search takes either the override or the folder
 * lists, and treats a file system error as nothing found. The runs go side by side as tasks, but
 * the version answer is judged first, so its failure is the one reported when both fail. The
 * version is only informative, while the help text decides which capabilities are added to those
 * the caller asserts.
 */
#include "KestrowProviders/Kit/ExecutableProbe.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/Log.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <fmt/format.h>

namespace kestrow {

namespace {

using Answer = std::optional<CommandResult>;

bool isVersionTail(char c) {
    return text::isAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' || c == '-';
}

// The end of a run of at least one digit starting at `at`, or npos.
std::size_t digitsEnd(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && text::isAsciiDigit(text[end])) ++end;
    return end > at ? end : std::string_view::npos;
}

// The end of "\d+\.\d+\.\d+" starting at `at`, or npos.
std::size_t numbersEnd(std::string_view text, std::size_t at) {
    // Each round after the first must step over a dot before it reads digits. In "2.1.3" the end
    // moves 1, 3, 5; "2.1" fails in the third round, as no dot is left at index 3.
    std::size_t end = at;
    for (int number = 0; number < 3; ++number) {
        if (number > 0) {
            if (end >= text.size() || text[end] != '.') return std::string_view::npos;
            ++end;
        }
        end = digitsEnd(text, end);
        if (end == std::string_view::npos) return end;
    }
    return end;
}

std::string fileName(const std::filesystem::path& executable) { return executable.filename().string(); }

}  // namespace

std::optional<std::filesystem::path> ExecutableProbe::resolve(std::string_view name, const ProviderContext& context) {
    if (!context.executableOverride) {
        return onPath(name, context);
    }
    try {
        if (context.fileSystem->metadata(*context.executableOverride)) {
            return context.executableOverride;
        }
    } catch (const std::exception&) {
    }
    // A lookup that threw ends here too, just like an override with nothing at its path.
    return std::nullopt;
}

std::optional<std::filesystem::path> ExecutableProbe::onPath(std::string_view name, const ProviderContext& context) {
    auto path = context.environment.find("PATH");
    if (path != context.environment.end()) {
        if (auto found = inFolders(name, path->second, context)) return found;
    }
    // Reached when the context has no PATH or no folder of it holds the name, so an entry on the
    // context's PATH wins over one on the application's.
    if (context.applicationPath) return inFolders(name, *context.applicationPath, context);
    return std::nullopt;
}

bool ExecutableProbe::isOnApplicationPathOnly(std::string_view name, const ProviderContext& context) {
    if (context.executableOverride || !context.applicationPath) return false;
    auto path = context.environment.find("PATH");
    // The application's PATH is not searched here, so the answer means something only once the
    // program is known to exist; availability asks after resolve has found it.
    return path == context.environment.end() || !inFolders(name, path->second, context);
}

std::optional<std::filesystem::path> ExecutableProbe::inFolders(std::string_view name, std::string_view folders,
                                                                const ProviderContext& context) {
    while (!folders.empty()) {
        std::size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        // Empty pieces are skipped, so "/usr/bin::/bin" searches two folders and a doubled or
        // leading colon never stands for the current folder.
        if (folder.empty()) continue;
        auto candidate = asFolderPath(std::filesystem::path(folder)) / std::filesystem::path(name);
        // The catch sits inside the loop so that one folder that can't be looked up does not end
        // the search of those after it.
        try {
            if (context.fileSystem->metadata(candidate)) {
                return candidate;
            }
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

Command ExecutableProbe::probeCommand(const std::filesystem::path& executable, const std::string& flag,
                                      const ProviderContext& context) {
    Command command;
    command.executable = executable;
    command.arguments = {flag};
    command.environment = context.environment;
    command.inheritsEnvironment = true;
    command.timeout = runTimeout;
    command.outputLimit = outputLimit;
    return command;
}

ProviderAvailability ExecutableProbe::availability(std::string_view name, const ProviderContext& context,
                                                   const std::vector<ProbedCapability>& probing,
                                                   ProviderCapabilities asserting) {
    auto executable = resolve(name, context);
    if (!executable) {
        return ProviderAvailability::missing();
    }
    auto runner = context.commandRunner;
    auto ask = [runner](Command command) {
        // Each task owns its command and its copy of the runner. An exception from the run becomes
        // an empty answer, which keeps it apart from a program that ran and exited with an error.
        return [runner, command = std::move(command)]() -> Answer {
            try {
                return runner->run(command);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    };
    TaskValue<Answer> versionRun(ask(probeCommand(*executable, "--version", context)), "probe version");
    TaskValue<Answer> helpRun(ask(probeCommand(*executable, "--help", context)), "probe help");
    // For failures found while the help run may still be going: it is cancelled and waited for, so
    // no run outlives the call. Once the help answer has been taken, the returns below need no
    // such step.
    auto giveUp = [&](std::string reason) {
        helpRun.cancel();
        helpRun.wait();
        return ProviderAvailability::unusable(std::move(reason));
    };

    Answer versionAnswer = versionRun.get();
    if (!versionAnswer) {
        return giveUp(fileName(*executable) + " --version did not answer");
    }
    if (versionAnswer->exitStatus != 0) {
        return giveUp(reason(*executable, "--version", *versionAnswer));
    }
    // A missing version does not make the program unusable: it is logged as "?" and passed on as
    // none.
    auto found = version(versionAnswer->outputText());

    Answer helpAnswer = helpRun.get();
    if (!helpAnswer) {
        return ProviderAvailability::unusable(fileName(*executable) + " --help did not answer");
    }
    if (helpAnswer->exitStatus != 0) {
        return ProviderAvailability::unusable(reason(*executable, "--help", *helpAnswer));
    }
    // Both streams are searched, so a marker counts wherever the program prints its help.
    const std::string help = helpAnswer->outputText() + helpAnswer->errorText();
    ProviderCapabilities capabilities = asserting;
    for (const auto& probe : probing) {
        // A plain substring test: a marker "--foo" is also found in "--foo-bar". A marker that is
        // absent takes nothing away from the asserted capabilities.
        if (help.find(probe.marker) != std::string::npos) {
            capabilities |= probe.capability;
        }
    }
    Log::providers.info("{} {}, capabilities {}", name, found.value_or("?"), capabilities.rawValue);
    return ProviderAvailability::usable(*executable, found, capabilities, isOnApplicationPathOnly(name, context));
}

std::optional<std::string> ExecutableProbe::version(std::string_view text) {
    for (std::size_t start = 0; start < text.size(); ++start) {
        if (!text::isAsciiDigit(text[start])) continue;
        std::size_t end = numbersEnd(text, start);
        if (end == std::string_view::npos) continue;
        while (end < text.size() && isVersionTail(text[end])) ++end;
        return std::string(text.substr(start, end - start));
    }
    return std::nullopt;
}

std::string ExecutableProbe::reason(const std::filesystem::path& executable, std::string_view flag,
                                    const CommandResult& result) {
    // Error output is put first, so its first line is preferred and standard output is quoted only
    // when there is no error text.
    const std::string detail = text::trimmed(result.errorText() + result.outputText());
    std::string first = "no output";
    std::size_t start = 0;
    while (start < detail.size()) {
        std::size_t end = detail.find('\n', start);
        if (end == std::string::npos) end = detail.size();
        // An empty line has its end at its start and is passed over; "no output" stays when
        // nothing is left to quote.
        if (end > start) {
            first = detail.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    return fmt::format("{} {} exited {}: {}", fileName(executable), flag, result.exitStatus, first);
}

}  // namespace kestrow
