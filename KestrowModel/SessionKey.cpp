/*
 * Builds, checks and takes apart the text that is a session key. Keys are put together from
 * escaped parts or accepted from outside text by fromRawValue, which checks each part first. The
 * readers rely on that: they cut at the first ":" and the first "@" without checking again.
 * Nothing is cached, so each reader works from the raw text.
 */
#include "KestrowModel/SessionKey.h"

namespace kestrow {

namespace {

constexpr std::string_view launchPrefix = "launch";

// Escaping "%" as well as "@" keeps the text reversible: "a@b%" becomes "a%40b%25", and an
// identifier that itself holds "%40" becomes "%2540".
std::string escapedIdentifier(std::string_view identifier) {
    std::string escaped;
    escaped.reserve(identifier.size());
    for (char character : identifier) {
        if (character == '%') {
            escaped += "%25";
        } else if (character == '@') {
            escaped += "%40";
        } else {
            escaped += character;
        }
    }
    return escaped;
}

// Only the two escapes we write are accepted, so that every key has exactly one text.
std::optional<std::string> unescapedIdentifier(std::string_view escaped) {
    std::string identifier;
    identifier.reserve(escaped.size());
    for (std::size_t index = 0; index < escaped.size(); ++index) {
        if (escaped[index] != '%') {
            identifier += escaped[index];
            continue;
        }
        // Near the end substr returns fewer than three characters, so a cut-off escape such as
        // "%2" matches neither case and is refused.
        std::string_view escape = escaped.substr(index, 3);
        if (escape == "%25") {
            identifier += '%';
        } else if (escape == "%40") {
            identifier += '@';
        } else {
            return std::nullopt;
        }
        // With the loop's own step this passes all three characters, so decoded text is not
        // decoded again: "%2540" gives "%40", not "@".
        index += 2;
    }
    return identifier;
}

bool isKnownPrefix(std::string_view prefix) {
    return prefix == launchPrefix || fromString<ProviderID>(prefix).has_value();
}

// Comparing with the text written back refuses any other spelling that parses; otherwise one
// execution could have two unequal keys.
bool isLowercaseExecutionText(std::string_view text) {
    auto execution = ExecutionID::fromText(text);
    return execution && execution->text() == text;
}

std::string machineSuffix(const std::optional<MachineID>& machine) {
    return machine ? "@" + machine->rawValue() : std::string();
}

}  // namespace

SessionKey SessionKey::session(ProviderID provider, std::string_view sessionID) {
    return SessionKey(std::string(toString(provider)) + ":" + escapedIdentifier(sessionID));
}

SessionKey SessionKey::launch(const ExecutionID& execution, const std::optional<MachineID>& machine) {
    return SessionKey(std::string(launchPrefix) + ":" + execution.text() + machineSuffix(machine));
}

std::optional<SessionKey> SessionKey::fromRawValue(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view prefix = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);
    if (!isKnownPrefix(prefix)) {
        return std::nullopt;
    }
    std::string_view escaped = rest;
    // Everything after the first "@" must be a machine id, so "claude:x@" passes only if the empty
    // text were one.
    std::size_t at = rest.find('@');
    if (at != std::string_view::npos) {
        escaped = rest.substr(0, at);
        if (!MachineID::fromRawValue(rest.substr(at + 1))) {
            return std::nullopt;
        }
    }
    if (escaped.empty()) {
        return std::nullopt;
    }
    // Most identifiers hold no escape: they are checked as they stand, without a copy.
    if (escaped.find('%') == std::string_view::npos) {
        if (prefix == launchPrefix && !isLowercaseExecutionText(escaped)) {
            return std::nullopt;
        }
        return SessionKey(std::string(text));
    }
    auto identifier = unescapedIdentifier(escaped);
    if (!identifier || identifier->empty()) {
        return std::nullopt;
    }
    if (prefix == launchPrefix && !isLowercaseExecutionText(*identifier)) {
        return std::nullopt;
    }
    // The text is kept as given, escapes included, since keys compare by it.
    return SessionKey(std::string(text));
}

std::string_view SessionKey::prefix() const {
    return std::string_view(rawValue_).substr(0, rawValue_.find(':'));
}

std::string_view SessionKey::body() const {
    // Only the first colon ends the prefix; an identifier may hold more, as colons are not
    // escaped.
    std::string_view rest = std::string_view(rawValue_).substr(rawValue_.find(':') + 1);
    return rest.substr(0, rest.find('@'));
}

std::string SessionKey::identifier() const {
    return unescapedIdentifier(body()).value_or(std::string());
}

std::optional<MachineID> SessionKey::machine() const {
    std::size_t at = rawValue_.find('@');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return MachineID::fromRawValue(std::string_view(rawValue_).substr(at + 1));
}

SessionKey SessionKey::qualified(const std::optional<MachineID>& machine) const {
    // The old machine is removed first, or the key would end up with two "@" parts.
    return SessionKey(unqualified().rawValue_ + machineSuffix(machine));
}

SessionKey SessionKey::unqualified() const {
    // Without an "@" find returns npos, and substr then keeps the whole text.
    return SessionKey(rawValue_.substr(0, rawValue_.find('@')));
}

}  // namespace kestrow
