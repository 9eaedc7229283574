/*
 * Reads and writes a window's files workspace state as JSON, all or nothing on the way in. Small
 * readers each check the type of one value and throw Malformed on a mismatch; optional() and
 * mapOf() build readers for whole members from them, and fromJson() catches the exception, so one
 * bad value discards the entire state. toJson() has to keep the same member names and nesting, or
 * what it writes is ignored or refused when read back.
 */
#include "KestrowUI/Files/WorkspaceSavedState.h"

namespace kestrow {

namespace {

using json = nlohmann::json;

// Thrown inside the decoder only; fromJson turns it into none.
struct Malformed {};

// Null counts as missing, so {"panelWidth": null} reads as no width, not as malformed. The answer
// points into `object` and is valid only as long as that is.
const json* member(const json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string text(const json& value) {
    if (!value.is_string()) throw Malformed{};
    return value.get<std::string>();
}

std::vector<std::string> texts(const json& value) {
    if (!value.is_array()) throw Malformed{};
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const json& item : value) list.push_back(text(item));
    return list;
}

// A missing member stays none, but one that is present has to satisfy `read`, whose Malformed
// passes through.
template <class Read>
auto optional(const json& object, const char* name, Read read) -> std::optional<decltype(read(object))> {
    const json* value = member(object, name);
    if (!value) return std::nullopt;
    return read(*value);
}

template <class Read>
auto mapOf(const json& value, Read read) {
    if (!value.is_object()) throw Malformed{};
    // decltype only takes the reader's result type here; `read` is not run on the object itself.
    std::map<std::string, decltype(read(value))> map;
    for (const auto& [key, item] : value.items()) map.emplace(key, read(item));
    return map;
}

// Integers pass as well: 300 reads as 300.0.
double number(const json& value) {
    if (!value.is_number()) throw Malformed{};
    return value.get<double>();
}

bool flag(const json& value) {
    if (!value.is_boolean()) throw Malformed{};
    return value.get<bool>();
}

WorkspaceSavedState::RemoteRoot remoteRoot(const json& value) {
    if (!value.is_object()) throw Malformed{};
    const json* machine = member(value, "machine");
    const json* root = member(value, "root");
    if (!machine || !root) throw Malformed{};
    auto id = MachineID::fromRawValue(text(*machine));
    if (!id) throw Malformed{};
    WorkspaceSavedState::RemoteRoot record{*id, text(*root), {}, {}, {}, {}};
    record.openTabs = optional(value, "openTabs", texts);
    record.previewTabs = optional(value, "previewTabs", texts);
    record.expandedFolders = optional(value, "expandedFolders", texts);
    record.openFile = optional(value, "openFile", text);
    return record;
}

// One bad record refuses the whole list, and with it the whole state.
std::vector<WorkspaceSavedState::RemoteRoot> readRemoteRoots(const json& value) {
    if (!value.is_array()) throw Malformed{};
    std::vector<WorkspaceSavedState::RemoteRoot> roots;
    for (const json& item : value) roots.push_back(remoteRoot(item));
    return roots;
}

WorkspacePlacement readPlacement(const json& value) {
    auto placement = placementFromText(text(value));
    if (!placement) throw Malformed{};
    return *placement;
}

auto textLists(const json& value) { return mapOf(value, texts); }
auto textMap(const json& value) { return mapOf(value, text); }

}  // namespace

// The inverse of placementFromText(): a spelling changed here alone would make readPlacement()
// refuse the state written with it.
std::string_view placementText(WorkspacePlacement placement) {
    return placement == WorkspacePlacement::beside ? "beside" : "below";
}

std::optional<WorkspacePlacement> placementFromText(std::string_view text) {
    if (text == "below") return WorkspacePlacement::below;
    if (text == "beside") return WorkspacePlacement::beside;
    return std::nullopt;
}

std::optional<WorkspaceSavedState> WorkspaceSavedState::fromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    try {
        WorkspaceSavedState state;
        state.panelVisible = optional(object, "panelVisible", flag);
        state.panelWidth = optional(object, "panelWidth", number);
        state.placement = optional(object, "placement", readPlacement);
        state.editorFraction = optional(object, "editorFraction", number);
        state.openFiles = optional(object, "openFiles", textMap);
        state.openTabs = optional(object, "openTabs", textLists);
        state.expandedFolders = optional(object, "expandedFolders", textLists);
        state.previewTabs = optional(object, "previewTabs", textLists);
        state.remoteRoots = optional(object, "remoteRoots", readRemoteRoots);
        return state;
    } catch (const Malformed&) {
        // Only the decoder's own refusal ends as none; other exceptions, such as a failed
        // allocation, go on to the caller.
        return std::nullopt;
    }
}

json WorkspaceSavedState::toJson() const {
    json object = json::object();
    if (panelVisible) object["panelVisible"] = *panelVisible;
    if (panelWidth) object["panelWidth"] = *panelWidth;
    if (placement) object["placement"] = std::string(placementText(*placement));
    if (editorFraction) object["editorFraction"] = *editorFraction;
    if (openFiles) object["openFiles"] = *openFiles;
    if (openTabs) object["openTabs"] = *openTabs;
    if (expandedFolders) object["expandedFolders"] = *expandedFolders;
    if (previewTabs) object["previewTabs"] = *previewTabs;
    // Set but empty is written as [], unset is left out, and reading back keeps the two apart. The
    // lists inside a record follow the same rule.
    if (remoteRoots) {
        json roots = json::array();
        for (const RemoteRoot& root : *remoteRoots) {
            // The inner braces are pairs that start with a string, so nlohmann builds an object
            // here and not an array of arrays.
            json record = {{"machine", root.machine.rawValue()}, {"root", root.root}};
            if (root.openTabs) record["openTabs"] = *root.openTabs;
            if (root.previewTabs) record["previewTabs"] = *root.previewTabs;
            if (root.expandedFolders) record["expandedFolders"] = *root.expandedFolders;
            if (root.openFile) record["openFile"] = *root.openFile;
            roots.push_back(std::move(record));
        }
        object["remoteRoots"] = std::move(roots);
    }
    return object;
}

}  // namespace kestrow
