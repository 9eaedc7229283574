#include "KestrowUI/Runner/ExternalSessionPrompt.h"

#include <cctype>

namespace kestrow {

std::string ExternalSessionPrompt::Action::title() const {
    struct Titles {
        std::string operator()(const OpenHere&) const { return "Open Here"; }
        std::string operator()(const OpenOnWeb&) const { return std::string("Open on ") + RemoteControlLink::domain; }
        std::string operator()(const StopAndResume& stop) const {
            return stop.processes.size() == 1 ? "Stop It and Resume Here…" : "Stop Them and Resume Here…";
        }
        std::string operator()(const ResumeAfterCodex&) const { return "Resume Here"; }
        std::string operator()(const StartSecondAgent&) const { return "Start a Second Agent…"; }
        std::string operator()(const Cancel&) const { return "Cancel"; }
    };
    return std::visit(Titles{}, kind);
}

std::optional<ExternalSessionPrompt::Action::Stoppable> ExternalSessionPrompt::proof(const ProcessRef& process) const {
    const auto& machine = principal.instance.machine;
    if (process.machine() != machine || process.pid() != principal.record.pid) {
        return std::nullopt;
    }
    const auto started = principal.record.processStartedAt ? principal.record.processStartedAt : principal.record.startedAt;
    if (!started) {
        return std::nullopt;
    }
    return Action::Stoppable{process, *started, principal.record.processStartTicks};
}

bool ExternalSessionPrompt::Action::isConsequential() const {
    return as<StopAndResume>() != nullptr || as<StartSecondAgent>() != nullptr;
}

namespace {

constexpr std::string_view bareIDPrefix = "session_";
constexpr std::size_t longestBareID = 128;

bool isBareIDCharacter(unsigned char character) {
    return std::isalnum(character) != 0 || character == '_' || character == '-';
}

std::string percentEncoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char character : text) {
        if (std::isalnum(character) != 0 || character == '_' || character == '-' || character == '.' || character == '~') {
            encoded.push_back(static_cast<char>(character));
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[character >> 4]);
            encoded.push_back(digits[character & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace

std::optional<std::string> RemoteControlLink::url(const std::string& bareID) {
    if (bareID.size() <= bareIDPrefix.size() || bareID.size() > longestBareID || !bareID.starts_with(bareIDPrefix)) {
        return std::nullopt;
    }
    for (unsigned char character : bareID) {
        if (!isBareIDCharacter(character)) {
            return std::nullopt;
        }
    }
    return std::string("https://") + domain + "/code/" + percentEncoded(bareID);
}

}  // namespace kestrow
