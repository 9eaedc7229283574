/*
 * Turns the panel, tab and folder state of the workspace into a SavedState record, and stages such
 * a record for later use. savedState merges two sources: the live tabs and trees, and the staged
 * records of roots not shown since restore. restore fills restoredFiles_ and restoredExpansion_,
 * which are used up when their root is shown, so a root nobody visits is written out again by the
 * next savedState. Where both sources know a root, the live one wins.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <algorithm>

namespace kestrow {

namespace {

using Texts = std::vector<std::string>;

// Serves the maps and the vector of remote roots alike. An empty container becomes nullopt, so the
// record leaves the field out instead of storing an empty value.
template <class Map>
std::optional<Map> unlessEmpty(Map map) {
    return map.empty() ? std::nullopt : std::optional(std::move(map));
}

std::optional<Texts> unlessEmptyList(Texts list) {
    return list.empty() ? std::nullopt : std::optional(std::move(list));
}

// Machine identity, then root, as Unicode text: the code points of the composed forms.
bool remoteOrder(const WorkspaceSavedState::RemoteRoot& a, const WorkspaceSavedState::RemoteRoot& b) {
    if (a.machine.rawValue() != b.machine.rawValue()) return a.machine.rawValue() < b.machine.rawValue();
    // Composing first makes an accented letter sort the same whether it is one code point or a
    // letter followed by a combining accent.
    return text::canonicalComposed(a.root) < text::canonicalComposed(b.root);
}

}  // namespace

WorkspaceFiles::SavedState WorkspaceFiles::savedState() const {
    std::map<std::string, std::string> openFiles;
    std::map<std::string, Texts> openTabs;
    std::map<std::string, Texts> expandedFolders;
    std::map<std::string, Texts> previewTabs;
    std::map<FileKey, RemoteRootState> remote;
    // Finds or creates the record of a remote root. Tabs and folders write through it, so one root
    // ends up with one record whichever source reaches it first. The returned reference stays
    // valid while others are added, because std::map does not move its nodes.
    auto remoteRecord = [&](const FileKey& key, const MachineID& machine, const std::string& root) -> RemoteRootState& {
        auto found = remote.find(key);
        if (found == remote.end()) {
            found = remote.emplace(key, RemoteRootState{machine, FilePathText::trimmed(root), {}, {}, {}, {}}).first;
        }
        return found->second;
    };

    for (const auto& [key, list] : editors.get()) {
        auto rooted = rootsByKey_.find(key);
        if (rooted == rootsByKey_.end()) continue;
        const FileLocation& root = rooted->second;
        std::vector<const Editor*> kept;
        for (const Editor& tab : list.files) {
            // Tabs on another machine than the root are left out: the record holds bare paths, and
            // openRestoredTabs reads them back as paths on the root's own machine.
            if (tab.location.machine == root.machine) kept.push_back(&tab);
        }
        const Editor* front = list.front();
        if (front && front->location.machine != root.machine) front = nullptr;
        // Nothing is written for such a list, so a staged record of the same root can still be
        // used below.
        if (kept.empty()) continue;
        if (!root.machine) {
            const std::string rootText = FilePathText::trimmed(root.path);
            if (front) openFiles[rootText] = front->url.string();
            Texts paths;
            Texts previews;
            for (const Editor* tab : kept) {
                paths.push_back(tab->url.string());
                if (tab->showsPreview) previews.push_back(tab->url.string());
            }
            openTabs[rootText] = std::move(paths);
            if (!previews.empty()) previewTabs[rootText] = std::move(previews);
        } else {
            RemoteRootState& record = remoteRecord(key, *root.machine, root.path);
            Texts paths;
            Texts previews;
            for (const Editor* tab : kept) {
                paths.push_back(tab->location.path);
                if (tab->showsPreview) previews.push_back(tab->location.path);
            }
            record.openTabs = std::move(paths);
            record.openFile = front ? std::optional(front->location.path) : std::nullopt;
            record.previewTabs = unlessEmptyList(std::move(previews));
        }
    }

    for (const auto& [key, staged] : restoredFiles_) {
        if (!staged.root.machine) {
            // An entry made from live tabs stands; staged tabs fill in where there is none.
            if (openTabs.contains(staged.root.path)) continue;
            if (staged.front) openFiles[staged.root.path] = *staged.front;
            openTabs[staged.root.path] = staged.files;
            if (!staged.previews.empty()) previewTabs[staged.root.path] = staged.previews;
        } else {
            if (auto found = remote.find(key); found != remote.end() && found->second.openTabs) continue;
            RemoteRootState& record = remoteRecord(key, *staged.root.machine, staged.root.path);
            record.openTabs = staged.files;
            record.previewTabs = unlessEmptyList(staged.previews);
            record.openFile = staged.front;
        }
    }

    for (const auto& [key, staged] : restoredExpansion_) {
        if (!staged.root.machine) {
            expandedFolders[staged.root.path] = staged.folders;
        } else {
            remoteRecord(key, *staged.root.machine, staged.root.path).expandedFolders = staged.folders;
        }
    }

    // Runs after the staged folders so that a live tree overwrites them. A tree with nothing
    // expanded writes nothing.
    for (const auto& [key, kept] : trees_) {
        Texts expanded = kept->expandedPaths();
        if (expanded.empty()) continue;
        const FileLocation location = kept->location();
        if (!location.machine) {
            expandedFolders[FilePaths::key(kept->rootURL().value_or(location.path))] = std::move(expanded);
        } else {
            remoteRecord(key, *location.machine, location.path).expandedFolders = std::move(expanded);
        }
    }

    std::vector<RemoteRootState> roots;
    for (auto& [key, record] : remote) roots.push_back(std::move(record));
    std::sort(roots.begin(), roots.end(), remoteOrder);

    SavedState state;
    state.panelVisible = isPanelVisible.get();
    state.panelWidth = panelWidth.get();
    state.placement = placement.get();
    state.editorFraction = editorFraction.get();
    state.openFiles = unlessEmpty(std::move(openFiles));
    state.openTabs = unlessEmpty(std::move(openTabs));
    state.expandedFolders = unlessEmpty(std::move(expandedFolders));
    state.previewTabs = unlessEmpty(std::move(previewTabs));
    state.remoteRoots = unlessEmpty(std::move(roots));
    return state;
}

// Applies the panel settings at once but stages tabs and folders by root, because the root they
// belong to need not be the current one. A field missing from the record leaves the present value
// alone.
void WorkspaceFiles::restore(const std::optional<SavedState>& state, const std::function<bool(const MachineID&)>& knowsMachine) {
    if (!state) return;
    if (state->panelWidth) panelWidth.set(std::clamp(*state->panelWidth, minimumPanelWidth, maximumPanelWidth));
    if (state->placement) placement.set(*state->placement);
    if (state->editorFraction) editorFraction.set(std::clamp(*state->editorFraction, minimumFraction, maximumFraction));

    // A root named in either map counts, so one with a front file but no tab list is restored as a
    // single tab.
    std::set<std::string> localRoots;
    if (state->openFiles) {
        for (const auto& [root, front] : *state->openFiles) localRoots.insert(root);
    }
    if (state->openTabs) {
        for (const auto& [root, list] : *state->openTabs) localRoots.insert(root);
    }
    auto lookUp = [](const auto& map, const std::string& root) {
        using Value = typename std::decay_t<decltype(*map)>::mapped_type;
        const Value* value = nullptr;
        if (map) {
            if (auto found = map->find(root); found != map->end()) value = &found->second;
        }
        return value;
    };
    for (const std::string& root : localRoots) {
        const std::string* front = lookUp(state->openFiles, root);
        const Texts* listed = lookUp(state->openTabs, root);
        // With no list found, the root must have come from openFiles, so front is set. For
        // example, openFiles {/p: /p/a} without openTabs gives the files {/p/a}.
        const Texts files = listed ? *listed : Texts{*front};
        if (files.empty()) continue;
        const Texts* previews = lookUp(state->previewTabs, root);
        // The key holds the trimmed root, while the location keeps the root as it was written;
        // savedState uses that spelling when it writes a staged local root back.
        restoredFiles_[FileKey{std::nullopt, FilePathText::trimmed(root)}] =
            RestoredTabs{FileLocation{std::nullopt, root}, files, front ? std::optional(*front) : std::nullopt,
                         previews ? *previews : Texts{}};
    }
    if (state->expandedFolders) {
        for (const auto& [root, folders] : *state->expandedFolders) {
            restoredExpansion_[FileKey{std::nullopt, FilePathText::trimmed(root)}] =
                RestoredExpansion{FileLocation{std::nullopt, root}, folders};
        }
    }
    if (state->remoteRoots) {
        for (const RemoteRootState& record : *state->remoteRoots) {
            // Without a callback, or when it answers false, nothing of the record is staged, so
            // savedState has nothing of it to write back.
            if (!knowsMachine || !knowsMachine(record.machine)) continue;
            const FileKey key{record.machine, FilePathText::trimmed(record.root)};
            const FileLocation root{record.machine, record.root};
            if (record.openTabs && !record.openTabs->empty()) {
                restoredFiles_[key] = RestoredTabs{root, *record.openTabs, record.openFile, record.previewTabs.value_or(Texts{})};
            }
            if (record.expandedFolders && !record.expandedFolders->empty()) {
                restoredExpansion_[key] = RestoredExpansion{root, *record.expandedFolders};
            }
        }
    }
    if (state->panelVisible) setPanelVisible(*state->panelVisible);
    // Serves a root that is already current; with no root it does nothing, and followRoot makes
    // the same call later. Staging has to be complete by now, since the root is looked up in
    // restoredFiles_.
    openRestoredTabs();
}

}  // namespace kestrow
