/*
 * Lists the open buffers with unsaved edits, saves them one after another and builds the prompt
 * about them. The dirty buffers are picked from the shared buffers map afresh on each call, so
 * nothing here keeps a list of its own. quitPrompt and saveAll are tied by unsaveableAtQuit: the
 * prompt fills it with files whose machine isn't connected, and saveAll passes over those and then
 * clears it. The prompt therefore has to be made before the save it goes with. When a save doesn't
 * succeed, whyNotSaved turns its result into the sentence to show.
 */
#include "KestrowUI/Editor/BufferStore.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"
#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

namespace {

std::string quotedName(const std::string& name) { return "\u201C" + name + "\u201D"; }

// The path below the folder (exact case), none when it is not inside it.
std::optional<std::string> below(const std::string& path, const std::string& folder) {
    auto rest = FilePathText::relative(path, folder);
    // An empty rest counts as not inside, so a title can't end up as a project name with no path
    // after it.
    if (!rest || rest->empty()) return std::nullopt;
    return rest;
}

}  // namespace

// With project "site", path "src/a.txt" and machine "box" this gives "site · src/a.txt on box". A
// file outside its project shows its path alone, and a file of this computer has no "on" part.
std::string BufferStore::UnsavedFile::title() const {
    std::string text = project ? *project + " \u00B7 " + path : path;
    if (machine) text += " on " + *machine;
    return text;
}

// This order is both the order of the prompt's files and the order in which saveAll saves. The
// sort is stable, so buffers with the same display name keep the order of the map.
std::vector<std::shared_ptr<EditorBuffer>> BufferStore::unsavedBuffers() const {
    std::vector<std::shared_ptr<EditorBuffer>> unsaved;
    for (const auto& [key, buffer] : buffers.get()) {
        if (buffer->isDirty.get()) unsaved.push_back(buffer);
    }
    std::stable_sort(unsaved.begin(), unsaved.end(), [](const auto& a, const auto& b) {
        return localizedStandardLess(a->displayName(), b->displayName());
    });
    return unsaved;
}

std::set<FileKey> BufferStore::unsavedKeys() const {
    std::set<FileKey> keys;
    for (const auto& [key, buffer] : buffers.get()) {
        if (buffer->isDirty.get()) keys.insert(key);
    }
    return keys;
}

// The key of a file of this computer has no machine, so it doesn't equal the one asked for and
// isn't counted.
int BufferStore::unsavedCount(const MachineID& machine) const {
    int count = 0;
    for (const auto& [key, buffer] : buffers.get()) {
        if (key.machine == machine && buffer->isDirty.get()) ++count;
    }
    return count;
}

std::vector<BufferStore::UnsavedFile> BufferStore::unsavedFiles() const {
    std::vector<UnsavedFile> files;
    const std::string home = fileSystems_.local ? fileSystems_.local->home() : std::string();
    for (const auto& [key, buffer] : buffers.get()) {
        if (!buffer->isDirty.get()) continue;
        UnsavedFile file{buffer, std::nullopt, {}, std::nullopt};
        const auto& project = buffer->project;
        if (key.machine) {
            file.machine = nameOrDefault(key.machine);
            const std::string& opened = buffer->location.get().path;
            // The project has to be on the same machine as the file: an equal path on another
            // computer is a different folder.
            if (project && project->machine == key.machine) {
                if (auto rest = below(opened, project->path)) {
                    file.project = FilePathText::name(project->path);
                    file.path = *rest;
                }
            }
            // Also reached when there is a project but the file lies outside it; the path is then
            // shown whole, as it was opened.
            if (!file.project) file.path = opened;
        } else {
            if (project && !project->machine) {
                // Folder and file are standardized and trimmed the same way, so that a trailing
                // slash or a dot segment in one of them doesn't hide that the file is inside.
                const std::string folder = FilePathText::trimmed(FilePaths::standardized(project->path).string());
                std::optional<std::string> rest =
                    below(FilePathText::trimmed(FilePaths::standardized(buffer->url.get()).string()), folder);
                // The real path was found with the read, off the main thread.
                if (!rest) rest = below(buffer->resolvedLocation.get().path, folder);
                if (rest) {
                    file.project = FilePathText::name(folder);
                    file.path = *rest;
                }
            }
            if (!file.project) {
                const std::string path = FilePathText::trimmed(FilePaths::standardized(buffer->url.get()).string());
                // With home "/home/u", the file "/home/u/notes/a.txt" becomes "~/notes/a.txt".
                // Without a local file system home is empty, and the path is shown whole.
                auto inHome = home.empty() ? std::nullopt : below(path, home);
                file.path = inHome ? "~/" + *inHome : path;
            }
        }
        files.push_back(std::move(file));
    }
    std::stable_sort(files.begin(), files.end(), [](const UnsavedFile& a, const UnsavedFile& b) {
        // Files without a project compare as if its name were empty, which keeps them together as
        // one group.
        const int projects = localizedStandardCompare(a.project.value_or(""), b.project.value_or(""));
        if (projects != 0) return projects < 0;
        return localizedStandardCompare(a.path, b.path) < 0;
    });
    return files;
}

std::string BufferStore::whyNotSaved(const EditorBuffer::SaveResult& result, const std::string& n,
                                     const std::optional<MachineID>& machine, const std::string& m,
                                     const std::optional<MachineState>& state,
                                     const std::optional<std::string>& readOnlyReason) {
    using Kind = EditorBuffer::SaveResult::Kind;
    const std::string name = quotedName(n);
    switch (result.kind) {
        // saveAll goes on to the next file after this result, so it doesn't show the empty text.
        case Kind::saved: return {};
        case Kind::needsOverwriteConfirmation:
            return name + (machine ? " changed on " + m : std::string(" changed on disk")) +
                   " since it was opened. Save it from its editor, where you can choose which version to keep.";
        case Kind::needsHardLinkConfirmation:
            return name + " has other hard links. Save it from its editor, which asks whether to separate it.";
        case Kind::needsACLConfirmation:
            return name + " on " + m + " has an access list that saving would drop. Save it from its editor, which asks first.";
        case Kind::notEditable:
            return name + " has unsaved changes that can\u2019t be saved here. " + readOnlyReason.value_or("");
        case Kind::unreachable:
            // A result that carries no error is worded as a lost connection.
            return name + " wasn't saved: " +
                   MachineWording::cantBeAsked(result.unreachableError.value_or(ProjectFileError::notConnected(m)), m, state) +
                   ". Your edits are kept.";
        case Kind::failed:
            // The failure's message and its underlying cause are joined by a space. The cause can
            // be missing, and trimming then takes the space off again.
            if (!result.failure) return name + " wasn't saved.";
            return text::trimmed(result.failure->message() + " " +
                                 KestrowError::asSentence(result.failure->underlying().value_or("")).value_or(""));
        // Leads to the sentence after the switch. The machine gave no answer, so the file may or
        // may not have been written, and the wording leaves both open.
        case Kind::unknown: break;
    }
    return name + " may not have been saved: " + m + " didn't answer. Your edits are kept.";
}

// Stops at the first file that isn't saved and reports that one. Files saved before it stay saved,
// and those after it aren't tried.
QCoro::Task<BufferStore::SavedAll> BufferStore::saveAll() {
    auto self = shared_from_this();
    // A copy, because quitPrompt and forgetFiles can change the member while a save is being
    // waited for.
    const std::set<FileKey> skipping = unsaveableAtQuit;
    const std::vector<std::shared_ptr<EditorBuffer>> list = unsavedBuffers();
    for (const auto& buffer : list) {
        if (skipping.contains(buffer->id())) continue;
        const std::optional<MachineID> machine = buffer->machine();
        const std::string name = nameOrDefault(machine);
        const EditorBuffer::SaveResult result = co_await buffer->save(false, false, false);
        if (result.kind == EditorBuffer::SaveResult::Kind::saved) continue;
        // Asked for after the save, so the sentence goes by the machine's state now and not by the
        // one before the wait.
        const std::optional<MachineState> state = machine ? machineState(*machine) : std::nullopt;
        // Cleared on this way out as well as at the end, so a later saveAll without a new prompt
        // tries these files too.
        unsaveableAtQuit.clear();
        SavedAll stopped{false, whyNotSaved(result, buffer->displayName(), machine, name, state, buffer->readOnlyReason())};
        co_return stopped;
    }
    unsaveableAtQuit.clear();
    co_return SavedAll{true, std::nullopt};
}

std::optional<UnsavedFilesPrompt> BufferStore::quitPrompt() {
    const std::vector<std::shared_ptr<EditorBuffer>> unsaved = unsavedBuffers();
    const auto model = machines.lock();
    std::set<FileKey> unsaveable;
    std::vector<UnsavedFilesPrompt::File> files;
    for (const auto& buffer : unsaved) {
        const std::optional<MachineID> machine = buffer->machine();
        if (!machine) {
            files.emplace_back(buffer->displayName());
            continue;
        }
        const std::string name = nameOrDefault(machine);
        // When the machines model is gone nothing is marked here: the file gets a plain entry and
        // saveAll will try it.
        if (model && !model->isConnected(*machine)) {
            unsaveable.insert(buffer->id());
            const std::optional<MachineState> state = machineState(*machine);
            files.emplace_back(buffer->displayName(), name, MachineWording::cantBeSaved(name, state),
                               MachineWording::quitBody(name, state));
        } else {
            files.emplace_back(buffer->displayName(), name);
        }
    }
    // Replaces the earlier set instead of adding to it, so a file whose machine has connected
    // since the last prompt is no longer skipped.
    unsaveableAtQuit = std::move(unsaveable);
    return UnsavedFilesPrompt::make(files);
}

}  // namespace kestrow
