#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Phone/PhoneConsoleSettings.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Terminal/OptionAsMeta.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The person's settings, one store for the application, kept in the user defaults. Each setting
// is observed; a change writes its key and tells its callback, where start-up installed one. A
// default is never written, so a setting never changed follows its default at every start. A
// missing key, an empty text or a value of another type reads as the default. Main thread only.
//
// Agent programs chosen here take effect at the next start (`executableOverridesInEffect` is what
// this run uses); extra arguments reach the session launcher at once, each delivery carrying a
// revision so that the launcher keeps only the newest.
class AppSettings {
public:
    static constexpr const char* optionAsMetaKey = "OptionAsMeta";
    static constexpr const char* programsMayCopyKey = "ProgramsMayCopy";
    static constexpr const char* foldsEarlierSessionsKey = "FoldsEarlierSessions";
    static constexpr const char* ordersOpenSessionsByActivityKey = "OrdersOpenSessionsByActivity";
    static constexpr const char* fadesIdleOpenSessionsKey = "FadesIdleOpenSessions";
    static constexpr const char* phoneConsoleKey = "PhoneConsole";
    static constexpr const char* newFoldersParentKey = "PhoneConsole.NewFoldersParent";
    // Followed by the agent's raw value.
    static constexpr const char* executableKeyPrefix = "Executable.";
    static constexpr const char* extraArgumentsKeyPrefix = "ExtraArguments.";

    using ExtraArguments = std::map<ProviderID, std::vector<std::string>>;
    // Takes the parsed arguments of every agent and their revision.
    using ExtraArgumentsReceiver = std::function<QCoro::Task<>(ExtraArguments, std::int64_t)>;

    // Reads every stored value; writes nothing and installs no callback. Without a stored parent
    // folder for new folders, "Moorwick/Projects" in `home` stands until start-up has looked for
    // the older "Kestrow/Projects" (adoptDefaultNewFoldersParent).
    explicit AppSettings(std::shared_ptr<UserDefaults> defaults, std::filesystem::path home = {});

    OptionAsMeta optionAsMeta() const { return optionAsMeta_.get(); }
    bool programsMayCopy() const { return programsMayCopy_.get(); }
    bool foldsEarlierSessions() const { return foldsEarlierSessions_.get(); }
    bool ordersOpenSessionsByActivity() const { return ordersOpenSessionsByActivity_.get(); }
    bool fadesIdleOpenSessions() const { return fadesIdleOpenSessions_.get(); }
    bool phoneConsole() const { return phoneConsole_.get(); }
    // A folder path (ending in a separator).
    const std::filesystem::path& newFoldersParent() const { return newFoldersParent_.get(); }

    // Each writes its key and calls its callback when the value changes; an equal value does nothing.
    void setOptionAsMeta(OptionAsMeta value);
    void setProgramsMayCopy(bool on);
    void setFoldsEarlierSessions(bool on);
    void setOrdersOpenSessionsByActivity(bool on);
    void setFadesIdleOpenSessions(bool on);
    void setPhoneConsole(bool on);
    void setNewFoldersParent(const std::filesystem::path& folder);
    // The default parent folder as start-up found it off the main thread; taken only while no
    // folder is stored, and never written.
    void adoptDefaultNewFoldersParent(const std::filesystem::path& folder);

    // The agent programs chosen (observers hear every set, equal or not), and those this run uses.
    const std::map<ProviderID, std::filesystem::path>& executableOverrides() const { return executableOverrides_.get(); }
    const std::map<ProviderID, std::filesystem::path>& executableOverridesInEffect() const {
        return executableOverridesInEffect_;
    }
    bool executableChangeIsPending() const { return executableOverrides() != executableOverridesInEffect_; }
    // Sets (a path) or clears (none) one agent's program; takes effect at the next start.
    void setExecutable(const std::optional<std::filesystem::path>& file, ProviderID provider);

    // The extra arguments as typed, by agent; never an empty text.
    const std::map<ProviderID, std::string>& extraArgumentsText() const { return extraArgumentsText_.get(); }
    // Every text that parses, parsed; an agent whose text does not parse is left out.
    ExtraArguments extraArguments() const;
    std::int64_t extraArgumentsRevision() const { return extraArgumentsRevision_; }
    // Sets one agent's text (empty removes it); a changed text counts a revision and tells
    // `onExtraArgumentsChange`, whether or not it parses.
    void setExtraArguments(const std::string& text, ProviderID provider);
    // Hands the parsed arguments and their revision to `receiver` now, and again after every
    // change, each time in a main-thread task of its own; replaces any earlier receiver. Returns
    // once the first delivery is done.
    QCoro::Task<> deliverExtraArguments(ExtraArgumentsReceiver receiver);

    // "Kestrow/Projects" in `home` when a folder is there, else "Moorwick/Projects" in it (not
    // looked at). Reads the file system: never call it on the main thread.
    static std::filesystem::path defaultNewFoldersParent(const std::filesystem::path& home);
    static std::map<ProviderID, std::filesystem::path> executableOverrides(const UserDefaults& defaults);
    // An extra-argument text's arguments; none when it ends inside quotes or after a backslash.
    static std::optional<std::vector<std::string>> arguments(std::string_view text);

    std::function<void(OptionAsMeta)> onOptionAsMetaChange;
    std::function<void(bool)> onPhoneConsoleChange;
    // The phone console's view of these settings; it holds them alive.
    static PhoneConsoleSettings forPhoneConsole(const std::shared_ptr<AppSettings>& settings);
    std::function<void(bool)> onProgramsMayCopyChange;
    std::function<void(bool)> onOrdersOpenSessionsByActivityChange;
    std::function<void(const ExtraArguments&, std::int64_t)> onExtraArgumentsChange;

    // Where the settings are kept; the application's other remembered flags live beside them.
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

private:
    void setBoolean(Observable<bool>& property, const char* key, bool on, const std::function<void(bool)>& callback);

    std::shared_ptr<UserDefaults> defaults_;
    Observable<OptionAsMeta> optionAsMeta_{OptionAsMeta::left};
    Observable<bool> programsMayCopy_{true};
    Observable<bool> foldsEarlierSessions_{true};
    Observable<bool> ordersOpenSessionsByActivity_{false};
    Observable<bool> fadesIdleOpenSessions_{false};
    Observable<bool> phoneConsole_{false};
    Observable<std::filesystem::path> newFoldersParent_;
    bool newFoldersParentIsStored_ = false;
    ObservableAlways<std::map<ProviderID, std::filesystem::path>> executableOverrides_;
    std::map<ProviderID, std::filesystem::path> executableOverridesInEffect_;
    Observable<std::map<ProviderID, std::string>> extraArgumentsText_;
    std::int64_t extraArgumentsRevision_ = 0;
};

}  // namespace kestrow
