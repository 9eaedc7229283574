#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace kestrow {

// Features of an agent's program. A provider asserts the members that hold for every version of
// its program and probes the others in the program's help text.
struct ProviderCapabilities {
    std::int64_t rawValue = 0;

    // The program resumes a conversation by its id.
    static const ProviderCapabilities resume;
    // The program takes a conversation id chosen by the caller for a new session.
    static const ProviderCapabilities presetSessionID;
    // The program takes per-launch settings (hooks and status line).
    static const ProviderCapabilities perLaunchHooks;
    // The program starts a session with Remote Control, to be driven from a phone.
    static const ProviderCapabilities remoteControl;
    // The program takes "--no-chrome", which the console passes.
    static const ProviderCapabilities chromeSwitch;
    // The program has the permission mode "dontAsk", which the console selects.
    static const ProviderCapabilities denyUnapproved;
    // Asserted by both providers; nothing tests it.
    static const ProviderCapabilities providerTitles;
    // Asserted by the Codex provider; nothing tests it.
    static const ProviderCapabilities descriptorIdentity;
    // Copied into every launch's options, for the Codex provider.
    static const ProviderCapabilities embeddedSession;

    constexpr bool contains(ProviderCapabilities other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr ProviderCapabilities operator|(ProviderCapabilities other) const {
        return ProviderCapabilities{rawValue | other.rawValue};
    }
    constexpr ProviderCapabilities& operator|=(ProviderCapabilities other) { return *this = *this | other; }
    constexpr bool operator==(const ProviderCapabilities&) const = default;
};

inline constexpr ProviderCapabilities ProviderCapabilities::resume{1 << 0};
inline constexpr ProviderCapabilities ProviderCapabilities::presetSessionID{1 << 1};
inline constexpr ProviderCapabilities ProviderCapabilities::perLaunchHooks{1 << 2};
inline constexpr ProviderCapabilities ProviderCapabilities::remoteControl{1 << 3};
inline constexpr ProviderCapabilities ProviderCapabilities::chromeSwitch{1 << 4};
inline constexpr ProviderCapabilities ProviderCapabilities::denyUnapproved{1 << 5};
inline constexpr ProviderCapabilities ProviderCapabilities::providerTitles{1 << 6};
inline constexpr ProviderCapabilities ProviderCapabilities::descriptorIdentity{1 << 7};
inline constexpr ProviderCapabilities ProviderCapabilities::embeddedSession{1 << 8};

// Whether an agent's program can be used. Only a usable program may be launched; the session
// launcher reports an unusable one with its reason and every other case as a missing program.
struct ProviderAvailability {
    struct Usable {
        std::filesystem::path executable{};
        // None when the program's answer named no version.
        std::optional<std::string> version{};
        ProviderCapabilities capabilities{};
        // Found on the PATH this application was started with, not on the login shell's.
        bool onApplicationPathOnly = false;
        bool operator==(const Usable&) const = default;
    };
    // The program was found but cannot be used; the reason reaches the user.
    struct Unusable {
        std::string reason{};
        bool operator==(const Unusable&) const = default;
    };
    // No program was found.
    struct Missing {
        bool operator==(const Missing&) const = default;
    };

    std::variant<Usable, Unusable, Missing> value = Missing{};

    static ProviderAvailability usable(std::filesystem::path executable, std::optional<std::string> version,
                                       ProviderCapabilities capabilities, bool onApplicationPathOnly = false) {
        return {Usable{std::move(executable), std::move(version), capabilities, onApplicationPathOnly}};
    }
    static ProviderAvailability unusable(std::string reason) { return {Unusable{std::move(reason)}}; }
    static ProviderAvailability missing() { return {Missing{}}; }

    // The usable case, or null.
    const Usable* usableCase() const { return std::get_if<Usable>(&value); }
    const Unusable* unusableCase() const { return std::get_if<Unusable>(&value); }
    bool isUsable() const { return usableCase() != nullptr; }
    bool isMissing() const { return std::holds_alternative<Missing>(value); }

    bool operator==(const ProviderAvailability&) const = default;
};

}  // namespace kestrow
