/*
 * Turns a window's saved state into JSON text or bytes and reads it back. Writing goes through
 * encode, which leaves out optional fields without a value, and then drops texts that are not
 * UTF-8 before the text is produced. Reading parses the text and hands the object to decode, where
 * a missing or null optional key becomes an empty optional. A value of the wrong type throws
 * WrongType, which fromJsonText turns into no state at all. The entries of "unended" and
 * "savedNothing" are more lenient: a bad one is dropped and the rest of the record survives.
 */
#include "KestrowUI/WindowSessions/WindowState.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_set>

namespace kestrow {

namespace {

using nlohmann::json;

// A key whose value does not have the record's type ends the decoding.
struct WrongType {};

// Treats a missing key and an explicit null alike, so the readers built on it need one test for
// both. The pointer refers into the object and is valid no longer than the object is.
const json* present(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

// Absence is an ordinary result here, while a present value of another type throws and so rejects
// whatever is being decoded: the entry where the caller catches WrongType, else the whole record.
std::optional<std::string> optionalText(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw WrongType{};
    return value->get<std::string>();
}

std::optional<bool> optionalFlag(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw WrongType{};
    return value->get<bool>();
}

std::optional<double> optionalNumber(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) throw WrongType{};
    return value->get<double>();
}

std::optional<int> optionalInteger(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return std::nullopt;
    // A number written with a fraction part, such as 12.0, is stored as floating point and is
    // refused here.
    if (!value->is_number_integer()) throw WrongType{};
    auto number = value->get<std::int64_t>();
    // The range is checked before narrowing: 3000000000 is above INT32_MAX (2147483647) and throws
    // instead of turning into a different number.
    if (number < INT32_MIN || number > INT32_MAX) throw WrongType{};
    return static_cast<int>(number);
}

// One element that is not a string rejects the whole list, unlike the entry lists in decode, which
// skip their bad elements.
std::vector<std::string> texts(const json& value) {
    if (!value.is_array()) throw WrongType{};
    std::vector<std::string> list;
    for (const auto& element : value) {
        if (!element.is_string()) throw WrongType{};
        list.push_back(element.get<std::string>());
    }
    return list;
}

// Every tab of "recent" once, in its order, as read and as written.
std::vector<std::string> distinctRecent(const std::vector<std::string>& recent) {
    std::vector<std::string> kept;
    // The views point at the strings of the input, which stay put during the loop. Views into
    // `kept` would dangle once it grows and moves its strings.
    std::unordered_set<std::string_view> seen;
    for (const auto& tab : recent) {
        // The first occurrence decides the place: a, b, a gives a, b.
        if (seen.insert(tab).second) kept.push_back(tab);
    }
    return kept;
}

// An empty array gives an empty list, which stays distinct from no list at all.
std::optional<std::vector<std::string>> optionalTexts(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return std::nullopt;
    return texts(*value);
}

// Null means the key is absent, so callers test the pointer before they read members from it.
const json* optionalRecord(const json& object, const char* key) {
    const json* value = present(object, key);
    if (value && !value->is_object()) throw WrongType{};
    return value;
}

// A folder whose name is not UTF-8 (JSON text cannot hold it) is kept as the base64 of its bytes
// under "folderBytes", so it reads back exactly; a folder that is UTF-8 keeps the plain "folder".
std::optional<std::string> folderFromBytes(const json& value) {
    if (!value.is_string()) throw WrongType{};
    const std::optional<Bytes> bytes = base64::decode(value.get<std::string>());
    if (!bytes) throw WrongType{};
    return std::string(bytes->begin(), bytes->end());
}

// The held session of an entry: none when it names neither; WrongType unless it names both, a
// known provider and an absolute folder.
std::optional<WindowState::Held> heldSession(const json& entry) {
    const json* provider = present(entry, "provider");
    const json* folder = present(entry, "folder");
    const json* folderBytes = present(entry, "folderBytes");
    // With none of the three keys the entry simply has no held session. From here on, anything
    // incomplete is an error.
    if (!provider && !folder && !folderBytes) return std::nullopt;
    // The two null tests are equal when both folder keys are present or both are absent, so this
    // demands exactly one of them. A null "folder" beside a "folderBytes" text passes, because
    // present counts null as absent.
    if (!provider || !provider->is_string() || (folder != nullptr) == (folderBytes != nullptr)) throw WrongType{};
    const std::optional<ProviderID> agent = fromString<ProviderID>(provider->get<std::string>());
    const std::optional<std::string> path = folder ? optionalText(entry, "folder") : folderFromBytes(*folderBytes);
    // An unknown provider name and a relative or empty path end up here, so a Held that is
    // returned has a known provider and an absolute folder.
    if (!agent || !path || !std::filesystem::path(*path).is_absolute()) throw WrongType{};
    return WindowState::Held{*agent, *path};
}

// An entry without a tab text, with an execution that does not read, or with a held session
// that is not whole, is dropped alone.
std::optional<WindowState::Unended> unendedEntry(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto tab = entry.find("tab");
    if (tab == entry.end() || !tab->is_string()) return std::nullopt;
    WindowState::Unended unended{tab->get<std::string>()};
    if (const json* execution = present(entry, "execution")) {
        try {
            unended.execution = execution->get<ExecutionID>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    try {
        unended.held = heldSession(entry);
    } catch (const WrongType&) {
        // WrongType stops here for the same reason: past this point it would reach fromJsonText
        // and discard the window's state.
        return std::nullopt;
    }
    // This flag is lenient: a value that is not a boolean is ignored and the entry is kept with
    // the field's initial value.
    if (const json* unread = present(entry, "unread"); unread && unread->is_boolean()) unended.unread = unread->get<bool>();
    return unended;
}

// An entry without a tab text or without a whole held session is dropped alone.
std::optional<WindowState::SavedNothing> savedNothingEntry(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto tab = entry.find("tab");
    if (tab == entry.end() || !tab->is_string()) return std::nullopt;
    try {
        auto held = heldSession(entry);
        // Here the held session is required, so an entry that names neither provider nor folder is
        // dropped too, where unendedEntry would keep it.
        if (!held) return std::nullopt;
        return WindowState::SavedNothing{tab->get<std::string>(), *held};
    } catch (const WrongType&) {
        return std::nullopt;
    }
}

// Adds the held session to an object that already carries the entry's other keys. It writes one
// folder key and never both, which heldSession insists on when reading.
json heldJson(json coded, const WindowState::Held& held) {
    coded["provider"] = std::string(toString(held.provider));
    const std::string folder = held.folder.string();
    if (text::isValidUtf8(folder)) {
        coded["folder"] = folder;
    } else {
        coded["folderBytes"] = base64::encode(folder);
    }
    return coded;
}

WindowState decode(const json& object) {
    if (!object.is_object()) throw WrongType{};
    const json* recent = present(object, "recent");
    const json* sidebarVisible = present(object, "sidebarVisible");
    // These two keys are the ones a record cannot do without; encode writes both every time.
    if (!recent || !sidebarVisible || !sidebarVisible->is_boolean()) throw WrongType{};

    WindowState state;
    state.openSession = optionalText(object, "openSession");
    state.recent = distinctRecent(texts(*recent));
    state.sidebarVisible = sidebarVisible->get<bool>();
    state.sidebarWidth = optionalNumber(object, "sidebarWidth");
    state.overviewCardSize = optionalInteger(object, "overviewCardSize");
    state.terminalFontSize = optionalNumber(object, "terminalFontSize");
    state.collapsedGroups = optionalTexts(object, "collapsedGroups");
    state.expandedGroups = optionalTexts(object, "expandedGroups");
    if (const json* filters = optionalRecord(object, "filters")) {
        // A "filters" object without "showArchived" still gives a Filters, with false, whereas a
        // missing "filters" leaves the field empty.
        state.filters = WindowState::Filters{optionalFlag(*filters, "showArchived").value_or(false)};
    }
    state.foreignViews = optionalTexts(object, "foreignViews");
    state.frame = optionalText(object, "frame");
    if (const json* files = present(object, "files")) {
        state.files = WorkspaceFiles::SavedState::fromJson(*files);
        // A "files" value that does not read rejects the whole record rather than being skipped.
        if (!state.files) throw WrongType{};
    }
    if (const json* shells = optionalRecord(object, "shells")) {
        WindowState::ShellLayout layout;
        if (auto placement = optionalText(*shells, "placement")) {
            layout.placement = WorkspaceFiles::placementFromString(*placement);
            // A placement name that is not recognised also rejects the record, while a missing one
            // leaves the placement empty.
            if (!layout.placement) throw WrongType{};
        }
        layout.fraction = optionalNumber(*shells, "fraction");
        state.shells = layout;
    }
    state.openEarlier = optionalTexts(object, "openEarlier");
    state.earlierProjectsOpen = optionalFlag(object, "earlierProjectsOpen");
    state.used = optionalTexts(object, "used");
    if (const json* unended = present(object, "unended")) {
        if (!unended->is_array()) throw WrongType{};
        std::vector<WindowState::Unended> entries;
        for (const auto& entry : *unended) {
            if (auto decoded = unendedEntry(entry)) {
                entries.push_back(std::move(*decoded));
            }
        }
        // Set even when every entry was dropped, so a present array reads as a list, possibly
        // empty, and not as absent.
        state.unended = std::move(entries);
    }
    if (const json* savedNothing = present(object, "savedNothing")) {
        if (!savedNothing->is_array()) throw WrongType{};
        std::vector<WindowState::SavedNothing> entries;
        for (const auto& entry : *savedNothing) {
            if (auto decoded = savedNothingEntry(entry)) entries.push_back(std::move(*decoded));
        }
        state.savedNothing = std::move(entries);
    }
    return state;
}

json encode(const WindowState& state) {
    json object = json::object();
    if (state.openSession) object["openSession"] = *state.openSession;
    object["recent"] = distinctRecent(state.recent);
    object["sidebarVisible"] = state.sidebarVisible;
    // The JSON library writes a number that is not finite as null, which present takes as absent,
    // so such a width reads back as none.
    if (state.sidebarWidth) object["sidebarWidth"] = *state.sidebarWidth;
    if (state.overviewCardSize) object["overviewCardSize"] = *state.overviewCardSize;
    if (state.terminalFontSize) object["terminalFontSize"] = *state.terminalFontSize;
    if (state.collapsedGroups) object["collapsedGroups"] = *state.collapsedGroups;
    if (state.expandedGroups) object["expandedGroups"] = *state.expandedGroups;
    if (state.filters) object["filters"] = json{{"showArchived", state.filters->showArchived}};
    if (state.foreignViews) object["foreignViews"] = *state.foreignViews;
    if (state.frame) object["frame"] = *state.frame;
    if (state.files) object["files"] = state.files->toJson();
    if (state.shells) {
        json shells = json::object();
        if (state.shells->placement) shells["placement"] = std::string(WorkspaceFiles::toString(*state.shells->placement));
        if (state.shells->fraction) shells["fraction"] = *state.shells->fraction;
        object["shells"] = std::move(shells);
    }
    if (state.openEarlier) object["openEarlier"] = *state.openEarlier;
    if (state.earlierProjectsOpen) object["earlierProjectsOpen"] = *state.earlierProjectsOpen;
    if (state.used) object["used"] = *state.used;
    if (state.unended) {
        json entries = json::array();
        for (const auto& entry : *state.unended) {
            // A braced list of pairs that start with a string builds a JSON object, here {"tab":
            // ...}, to which the other keys are added.
            json coded = {{"tab", entry.tab}};
            if (entry.execution) coded["execution"] = *entry.execution;
            // Written only when true; a missing key leaves the field at its initial value on
            // reading.
            if (entry.unread) coded["unread"] = true;
            entries.push_back(entry.held ? heldJson(std::move(coded), *entry.held) : std::move(coded));
        }
        object["unended"] = std::move(entries);
    }
    if (state.savedNothing) {
        json entries = json::array();
        for (const auto& entry : *state.savedNothing) entries.push_back(heldJson({{"tab", entry.tab}}, entry.held));
        object["savedNothing"] = std::move(entries);
    }
    return object;
}

}  // namespace

namespace {

// Searches the value to its full depth, member names included, and stops at the first text that is
// not UTF-8. Numbers, booleans and null always pass.
bool isWritableJson(const json& value) {
    if (value.is_string()) return text::isValidUtf8(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& member : value.items()) {
            if (!text::isValidUtf8(member.key()) || !isWritableJson(member.value())) return false;
        }
        return true;
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            if (!isWritableJson(element)) return false;
        }
    }
    return true;
}

// What JSON can carry of a record holding a text that is not UTF-8: a list's element holding such a
// text goes whole (its parts may mean nothing apart), a member goes when its name or its own text
// is such a text, and everything else stays, so one bad text costs the window nothing more.
json withoutUnwritableTexts(const json& value) {
    if (value.is_object()) {
        json kept = json::object();
        for (const auto& member : value.items()) {
            // A member that is an object or a list is not skipped for a bad text inside it; the
            // call below cleans it instead. With a bad text in "recent", as in a, bad, b, the list
            // becomes a, b. The key stays even if the list ends up empty, which matters because
            // decode refuses a record without "recent".
            if (!text::isValidUtf8(member.key()) || (member.value().is_string() && !isWritableJson(member.value()))) continue;
            kept[member.key()] = withoutUnwritableTexts(member.value());
        }
        return kept;
    }
    if (value.is_array()) {
        json kept = json::array();
        for (const auto& element : value) {
            if (isWritableJson(element)) kept.push_back(element);
        }
        return kept;
    }
    return value;
}

}  // namespace

std::string WindowState::jsonText() const {
    const nlohmann::json object = encode(*this);
    // The check has to come first, because dump throws on a string that is not valid UTF-8.
    if (isWritableJson(object)) return object.dump();
    static std::atomic<bool> said{false};
    // The exchange returns the earlier value, so one caller in the process logs the message even
    // if several threads save at once, and later saves stay quiet.
    if (!said.exchange(true)) {
        Log::ui.error("the window state holds a text that is not UTF-8; it is left out of the saved record");
    }
    return withoutUnwritableTexts(object).dump();
}

Bytes WindowState::encoded() const { return bytesOf(jsonText()); }

std::optional<WindowState> WindowState::fromJsonText(std::string_view text) {
    // The qualified name picks kestrow's own json; the using-declaration above brings in
    // nlohmann::json under the same short name.
    auto parsed = kestrow::json::parse(text);
    if (!parsed) {
        return std::nullopt;
    }
    try {
        return decode(*parsed);
    } catch (const WrongType&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<WindowState> WindowState::decoded(const Bytes& bytes) {
    // The view copies nothing, so the bytes must outlive the call; the state returned owns its
    // strings.
    return fromJsonText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kestrow
