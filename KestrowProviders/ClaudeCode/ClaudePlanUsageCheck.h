#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/PlanUsageCheckOutcome.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

class ProviderContext;

// Makes Claude Code refresh the plan usage copy in its profile: one non-interactive run of
// "/usage", which Claude Code answers as a local command, without a model turn and at no cost;
// and judges whether the run did that, failed this time, or no longer does what it should.
struct ClaudePlanUsageCheck {
    // The result object of a print-mode run.
    struct PrintResult {
        std::optional<std::string> type{};
        std::optional<bool> isError{};
        std::optional<std::int64_t> numTurns{};
        std::optional<double> totalCostUSD{};
        // The local command that answered, without its "/".
        std::optional<std::string> localCommand{};
        std::optional<std::string> result{};
    };

    static constexpr Duration timeout = std::chrono::seconds(30);
    static constexpr std::int64_t outputLimit = 1024 * 1024;

    // None without a "claude" program. Neither creates the folder nor runs anything.
    static std::optional<Command> command(const ProviderContext& context, const std::filesystem::path& folder);
    static PlanUsageCheckOutcome outcome(const CommandResult& result);

    // The output's one result object, or the last element of type "result" of an array of them.
    static std::optional<PrintResult> printResult(const Bytes& output);

private:
    // The first non-empty line, cut to 200 characters.
    static std::optional<std::string> firstLine(std::string_view text);
};

}  // namespace kestrow
