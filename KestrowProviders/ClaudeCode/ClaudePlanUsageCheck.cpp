/*
 * Builds the command line for one "/usage" run of Claude Code and judges what came back; running
 * the command is left to the caller. command comes first, and the CommandResult of that run goes
 * to outcome, which parses the output with printResult and sorts it into passed, failed or
 * stopped. The order of its tests matters: an unreadable result, then missing counts, then any
 * turn or cost, and after those the reported errors and the name of the command that answered. No
 * state is kept between calls.
 */
#include "KestrowProviders/ClaudeCode/ClaudePlanUsageCheck.h"

#include "KestrowBase/Json.h"
#include "KestrowBase/Text.h"
#include "KestrowProviders/ClaudeCode/ClaudeStorage.h"
#include "KestrowProviders/Kit/ExecutableProbe.h"
#include "KestrowProviders/Kit/ProviderContext.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrow {

namespace {

constexpr std::size_t firstLineLength = 200;

// A line break: U+000A to U+000D, U+0085, U+2028 or U+2029. Returns its length in bytes at `at`,
// or 0.
std::size_t breakLength(std::string_view text, std::size_t at) {
    char c = text[at];
    // Bytes of multi-byte characters fall outside this range whether char is signed or not, so
    // they go on to the UTF-8 comparisons below. "\r\n" counts as two breaks with an empty line
    // between them.
    if (c >= '\n' && c <= '\r') return 1;
    std::string_view rest = text.substr(at);
    if (rest.starts_with("\u0085")) return 2;
    if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) return 3;
    return 0;
}

// Throws when the value is no object or a member has the wrong type; an absent member is just
// none, which outcome has to check.
ClaudePlanUsageCheck::PrintResult printResultFrom(const Json& value) {
    if (!value.is_object()) throw json::JsonError("a print result is no object");
    return {json::strictString(value, "type"),         json::strictBool(value, "is_error"),
            json::strictInt(value, "num_turns"),       json::strictDouble(value, "total_cost_usd"),
            json::strictString(value, "local_command"), json::strictString(value, "result")};
}

bool isBlank(const std::string& text) { return text::trimmed(text).empty(); }

// The shortest text that reads back as the same double; a whole number keeps ".0".
std::string doubleText(double value) {
    std::string text = fmt::format("{}", value);
    // The "n" catches "nan" and "inf", and the "e" an exponent, none of which may get ".0"
    // appended.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Needs numTurns and totalCostUSD to be set, as outcome makes sure before calling. A "usage"
// answer with 1 turn and a cost of 0.5 gives "the /usage check took turns (1 turn, $0.5)".
std::string composedText(const ClaudePlanUsageCheck::PrintResult& printed) {
    std::string what;
    if (!printed.localCommand) {
        what = "went to the model as a prompt";
    } else if (*printed.localCommand == "usage") {
        what = "took turns";
    } else {
        what = "ran /" + *printed.localCommand + " instead";
    }
    const std::int64_t turns = *printed.numTurns;
    const std::string turnsText = turns == 1 ? "1 turn" : fmt::format("{} turns", turns);
    const double cost = *printed.totalCostUSD;
    const std::string costText = cost == 0 ? "$0" : "$" + doubleText(cost);
    return fmt::format("the /usage check {} ({}, {})", what, turnsText, costText);
}

}  // namespace

std::optional<Command> ClaudePlanUsageCheck::command(const ProviderContext& context,
                                                     const std::filesystem::path& folder) {
    auto executable = ExecutableProbe::resolve(ClaudeStorage::executableName, context);
    if (!executable) {
        return std::nullopt;
    }
    Command command;
    command.executable = *executable;
    // Only the person's own settings are read: the folder's project and local settings are not,
    // so nothing planted there between its emptying and this run is taken.
    command.arguments = {"-p",         "/usage",   "--output-format",     "json",
                         "--no-session-persistence", "--strict-mcp-config", "--setting-sources", "user",
                         "--settings", R"({"disableAllHooks":true})"};
    command.workingDirectory = folder;
    // Passes on the same variable that ClaudePlanUsage::profileURL looks up, so the run and the
    // later reading concern the same profile.
    command.environment = context.storageRootEnvironment(std::string(ClaudeStorage::rootVariable));
    command.timeout = timeout;
    command.outputLimit = outputLimit;
    command.inheritsEnvironment = true;
    return command;
}

std::optional<ClaudePlanUsageCheck::PrintResult> ClaudePlanUsageCheck::printResult(const Bytes& output) {
    auto value = json::parse(viewOf(output));
    if (!value) return std::nullopt;
    try {
        return printResultFrom(*value);
    } catch (const std::exception&) {
    }
    // A single object that failed above ends here as none; an array gets a second attempt.
    if (!value->is_array()) return std::nullopt;
    std::vector<PrintResult> results;
    try {
        // One element that does not decode rejects the whole array, even if a good result follows
        // it.
        for (const auto& element : *value) results.push_back(printResultFrom(element));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Searches from the end, so with several elements of type "result" the latest wins. A lone
    // object is returned above without this test, which is why outcome checks the type again.
    auto last = std::find_if(results.rbegin(), results.rend(), [](const auto& r) { return r.type == "result"; });
    if (last == results.rend()) return std::nullopt;
    return *last;
}

std::optional<std::string> ClaudePlanUsageCheck::firstLine(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        std::size_t length = 0;
        while (end < text.size() && (length = breakLength(text, end)) == 0) ++end;
        if (end > at) {
            return text::graphemePrefix(text.substr(at, end - at), firstLineLength);
        }
        // Reached only for an empty line, where the scan stopped at a break, so length is at least
        // 1 and the loop moves on. A line of spaces is not empty and would be returned.
        at = end + length;
    }
    return std::nullopt;
}

PlanUsageCheckOutcome ClaudePlanUsageCheck::outcome(const CommandResult& result) {
    const std::string outputText = result.outputText();
    // Error output is preferred as the explanation; standard output serves when it has no line.
    auto line = firstLine(result.errorText());
    if (!line) line = firstLine(outputText);

    auto printed = printResult(result.output);
    if (!printed || printed->type != "result") {
        // Blank output with a failing exit counts as a failure of this one run: code 1 with "no
        // network" on the error output gives "claude exited with code 1: no network". Other
        // unreadable output means stopped.
        if (isBlank(outputText) && result.exitStatus != 0) {
            std::string reason = fmt::format("claude exited with code {}", result.exitStatus);
            if (line) reason += ": " + *line;
            return PlanUsageCheckOutcome::failed(reason);
        }
        std::string reason = "the /usage check printed no result Moorwick can read";
        if (result.exitStatus != 0) reason += fmt::format(", and exited with code {}", result.exitStatus);
        if (line) reason += ": “" + *line + "”";
        return PlanUsageCheckOutcome::stopped(reason);
    }
    if (!printed->numTurns || !printed->totalCostUSD) {
        return PlanUsageCheckOutcome::stopped(
            "the /usage check’s result no longer says how many turns it took or what it cost");
    }
    // Tested before the error flag, so a run that took a turn or cost something is stopped even
    // when it also reports an error.
    if (*printed->numTurns != 0 || *printed->totalCostUSD != 0) {
        return PlanUsageCheckOutcome::stopped(composedText(*printed));
    }
    // An absent isError does not equal true, so it counts as no error and the exit status decides.
    if (printed->isError == true || result.exitStatus != 0) {
        if (auto reason = firstLine(printed->result.value_or(""))) return PlanUsageCheckOutcome::failed(*reason);
        if (line) return PlanUsageCheckOutcome::failed(*line);
        return PlanUsageCheckOutcome::failed("/usage failed");
    }
    if (printed->localCommand == "usage") {
        return PlanUsageCheckOutcome::passed();
    }
    // No turns and no cost, but the answer came from another command or names none, so the run
    // cannot be taken as a refresh.
    return PlanUsageCheckOutcome::stopped(composedText(*printed));
}

}  // namespace kestrow
