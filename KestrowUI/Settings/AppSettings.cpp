/*
 * Loads the stored values into observables once, at construction, and from then on answers reads
 * from those observables rather than from the store. A setter changes the observable first, then
 * the store if there is one, then calls its callback if it has one, so observers and callbacks
 * find the new value in place. With no store everything still works, but lasts only as long as the
 * object. Agent programs are kept twice, as chosen and as loaded, while extra arguments are kept
 * as typed text and parsed afresh for each delivery.
 */
#include "KestrowUI/Settings/AppSettings.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/ShellWords.h"
#include "KestrowUI/Base/UITask.h"

#include <system_error>

namespace kestrow {

namespace {

// The result is a key in the store, so a change to what `toString` returns for an agent would
// leave its saved program and arguments unread.
std::string keyFor(const char* prefix, ProviderID provider) { return prefix + std::string(toString(provider)); }

// Folds an empty text into none, so callers test once and an empty text never becomes a folder, a
// program or an arguments entry.
std::optional<std::string> nonEmptyText(const UserDefaults& defaults, std::string_view key) {
    std::optional<std::string> text = defaults.text(key);
    if (text && text->empty()) return std::nullopt;
    return text;
}

// Shared by the constructor and `defaultNewFoldersParent`, so the folder shown at first and the
// fallback found later are the same path.
std::filesystem::path standInNewFoldersParent(const std::filesystem::path& home) {
    return asFolderPath(home / "Moorwick" / "Projects");
}

}  // namespace

AppSettings::AppSettings(std::shared_ptr<UserDefaults> defaults, std::filesystem::path home)
    : defaults_(std::move(defaults)) {
    // Set ahead of the null check, so there is a parent folder even without a store.
    newFoldersParent_.set(standInNewFoldersParent(home));
    if (!defaults_) return;
    const UserDefaults& stored = *defaults_;
    phoneConsole_.set(stored.boolean(phoneConsoleKey).value_or(false));
    if (std::optional<std::string> parent = nonEmptyText(stored, newFoldersParentKey)) {
        newFoldersParent_.set(asFolderPath(*parent));
        newFoldersParentIsStored_ = true;
    }
    if (std::optional<std::string> meta = stored.text(optionAsMetaKey)) {
        // A stored text that names no known option falls back to left, as a missing key does.
        optionAsMeta_.set(optionAsMetaFromString(*meta).value_or(OptionAsMeta::left));
    }
    programsMayCopy_.set(stored.boolean(programsMayCopyKey).value_or(true));
    foldsEarlierSessions_.set(stored.boolean(foldsEarlierSessionsKey).value_or(true));
    ordersOpenSessionsByActivity_.set(stored.boolean(ordersOpenSessionsByActivityKey).value_or(false));
    fadesIdleOpenSessions_.set(stored.boolean(fadesIdleOpenSessionsKey).value_or(false));
    // One reading fills both maps, so no change is pending at start. Only `executableOverrides_`
    // changes afterwards; this copy must stay as loaded for the comparison in
    // `executableChangeIsPending` to mean anything.
    executableOverridesInEffect_ = executableOverrides(stored);
    executableOverrides_.set(executableOverridesInEffect_);
    std::map<ProviderID, std::string> texts;
    for (ProviderID provider : allProviderIDs) {
        if (auto text = nonEmptyText(stored, keyFor(extraArgumentsKeyPrefix, provider))) texts[provider] = *text;
    }
    extraArgumentsText_.set(std::move(texts));
}

// The early return keeps a default from being written when a control merely repeats the current
// value.
void AppSettings::setBoolean(Observable<bool>& property, const char* key, bool on,
                             const std::function<void(bool)>& callback) {
    if (on == property.get()) return;
    property.set(on);
    if (defaults_) defaults_->set(key, on);
    if (callback) {
        auto hook = callback;  // the callback may replace itself
        hook(on);
    }
}

void AppSettings::setOptionAsMeta(OptionAsMeta value) {
    if (value == optionAsMeta_.get()) return;
    optionAsMeta_.set(value);
    if (defaults_) defaults_->set(optionAsMetaKey, toString(value));
    if (onOptionAsMetaChange) {
        // Copied for the same reason as in `setBoolean`: assigning to the member during the call
        // would otherwise destroy the function that is running.
        auto hook = onOptionAsMetaChange;
        hook(value);
    }
}

void AppSettings::setProgramsMayCopy(bool on) { setBoolean(programsMayCopy_, programsMayCopyKey, on, onProgramsMayCopyChange); }

void AppSettings::setFoldsEarlierSessions(bool on) { setBoolean(foldsEarlierSessions_, foldsEarlierSessionsKey, on, {}); }

void AppSettings::setOrdersOpenSessionsByActivity(bool on) {
    setBoolean(ordersOpenSessionsByActivity_, ordersOpenSessionsByActivityKey, on, onOrdersOpenSessionsByActivityChange);
}

void AppSettings::setFadesIdleOpenSessions(bool on) { setBoolean(fadesIdleOpenSessions_, fadesIdleOpenSessionsKey, on, {}); }

void AppSettings::setPhoneConsole(bool on) { setBoolean(phoneConsole_, phoneConsoleKey, on, onPhoneConsoleChange); }

void AppSettings::setNewFoldersParent(const std::filesystem::path& folder) {
    // Converted before the comparison, so the same folder given with and without a final separator
    // counts as equal.
    const std::filesystem::path parent = asFolderPath(folder);
    if (parent == newFoldersParent_.get()) return;
    newFoldersParent_.set(parent);
    // Set even without a store, so a default that arrives later cannot replace the folder chosen
    // in this run.
    newFoldersParentIsStored_ = true;
    // The stored text need not be in folder form, because the constructor passes it through
    // `asFolderPath` again.
    if (defaults_) defaults_->set(newFoldersParentKey, FilePathText::trimmed(parent.native()));
}

void AppSettings::adoptDefaultNewFoldersParent(const std::filesystem::path& folder) {
    if (newFoldersParentIsStored_) return;
    newFoldersParent_.set(asFolderPath(folder));
}

// Choosing a program and then going back to the one loaded at start makes the two maps equal
// again, so nothing is pending any more.
void AppSettings::setExecutable(const std::optional<std::filesystem::path>& file, ProviderID provider) {
    const std::string key = keyFor(executableKeyPrefix, provider);
    executableOverrides_.modify([&](std::map<ProviderID, std::filesystem::path>& overrides) {
        if (file) {
            overrides[provider] = *file;
        } else {
            overrides.erase(provider);
        }
    });
    if (!defaults_) return;
    if (file) {
        defaults_->set(key, file->string());
    } else {
        defaults_->remove(key);
    }
}

AppSettings::ExtraArguments AppSettings::extraArguments() const {
    ExtraArguments parsed;
    for (const auto& [provider, text] : extraArgumentsText()) {
        if (auto words = arguments(text)) parsed[provider] = std::move(*words);
    }
    return parsed;
}

void AppSettings::setExtraArguments(const std::string& text, ProviderID provider) {
    const auto& texts = extraArgumentsText_.get();
    const auto current = texts.find(provider);
    // An agent without an entry counts as having empty text, so clearing it again neither writes
    // nor raises the revision.
    if (text == (current == texts.end() ? std::string() : current->second)) return;
    extraArgumentsText_.modify([&](std::map<ProviderID, std::string>& changed) {
        if (text.empty()) {
            changed.erase(provider);
        } else {
            changed[provider] = text;
        }
    });
    const std::string key = keyFor(extraArgumentsKeyPrefix, provider);
    if (defaults_) {
        if (text.empty()) {
            defaults_->remove(key);
        } else {
            defaults_->set(key, text);
        }
    }
    ++extraArgumentsRevision_;
    if (onExtraArgumentsChange) {
        auto hook = onExtraArgumentsChange;
        // Sends the arguments of all agents, not just the changed one, so a receiver that skips an
        // older revision loses nothing. If one agent's text ends inside an open quote, the
        // revision still rises and that agent is missing from the map until the quote is closed.
        hook(extraArguments(), extraArgumentsRevision_);
    }
}

QCoro::Task<> AppSettings::deliverExtraArguments(ExtraArgumentsReceiver receiver) {
    // Installed before the first delivery is awaited, so a change made during that wait is
    // delivered too. The task captures copies, since `arguments` is a reference that may not
    // outlive the call.
    onExtraArgumentsChange = [receiver](const ExtraArguments& arguments, std::int64_t revision) {
        // Each change in a task of its own: deliveries may arrive out of order, and the receiver
        // keeps the newest revision.
        auto delivering = [receiver, arguments, revision](std::stop_token) -> QCoro::Task<> {
            co_await receiver(arguments, revision);
        };
        detachUITask(UITask(std::move(delivering), "extra arguments delivery"));
    };
    const ExtraArguments first = extraArguments();
    co_await receiver(first, extraArgumentsRevision_);
}

std::filesystem::path AppSettings::defaultNewFoldersParent(const std::filesystem::path& home) {
    const std::filesystem::path candidate = asFolderPath(home / "Kestrow" / "Projects");
    std::error_code error;
    // The overload taking an error code returns false for a missing or unreadable folder instead
    // of throwing.
    if (std::filesystem::is_directory(candidate, error)) return candidate;
    return standInNewFoldersParent(home);
}

std::map<ProviderID, std::filesystem::path> AppSettings::executableOverrides(const UserDefaults& defaults) {
    std::map<ProviderID, std::filesystem::path> overrides;
    for (ProviderID provider : allProviderIDs) {
        if (auto path = nonEmptyText(defaults, keyFor(executableKeyPrefix, provider))) overrides[provider] = *path;
    }
    return overrides;
}

std::optional<std::vector<std::string>> AppSettings::arguments(std::string_view text) {
    return ShellWords::arguments(text);
}

PhoneConsoleSettings AppSettings::forPhoneConsole(const std::shared_ptr<AppSettings>& settings) {
    // Null settings give a default-constructed value; otherwise each function holds its own shared
    // pointer and reads the current value when called. There is one callback slot, so installing a
    // second follower replaces the first.
    if (!settings) return {};
    return {[settings] { return settings->phoneConsole(); },
            [settings](std::function<void(bool)> follower) { settings->onPhoneConsoleChange = std::move(follower); },
            [settings] { return settings->newFoldersParent(); },
            [settings] { return settings->foldsEarlierSessions(); }};
}

}  // namespace kestrow
