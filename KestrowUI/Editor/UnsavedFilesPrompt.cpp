/*
 * Words the question asked before quitting from a list of unsaved files. Each File works out its
 * list line once, when built; make() counts the files that can't be saved and from that count and
 * the list's length picks title, body and buttons. Titles about one file name it in quotes, while
 * longer lists get a count in the title and bullets in the body.
 */
#include "KestrowUI/Editor/UnsavedFilesPrompt.h"

#include <algorithm>

namespace kestrow {

namespace {

constexpr std::size_t listedFiles = 8;
const std::string bullet = "\u2022 ";
const std::string blankLine = "\n\n";
const std::string willBeLost = "Your changes will be lost if you don\u2019t save them.";

std::string quoted(const UnsavedFilesPrompt::File& file) {
    std::string text = "\u201C" + file.displayName + "\u201D";
    if (file.machine) text += " on " + *file.machine;
    return text;
}

// Lists the first eight files, then counts the rest: ten files give eight bullets and "and 2
// more".
std::string fileList(const std::vector<UnsavedFilesPrompt::File>& files) {
    std::string list;
    for (std::size_t index = 0; index < files.size() && index < listedFiles; ++index) {
        if (!list.empty()) list += "\n";
        list += bullet + files[index].name;
    }
    if (files.size() > listedFiles) list += "\n" + bullet + "and " + std::to_string(files.size() - listedFiles) + " more";
    return list;
}

}  // namespace

UnsavedFilesPrompt::File::File(std::string displayName, std::optional<std::string> machine,
                               std::optional<std::string> cantBeSaved, std::optional<std::string> cantBeSavedSentence)
    : displayName(std::move(displayName)),
      machine(std::move(machine)),
      cantBeSaved(std::move(cantBeSaved)),
      cantBeSavedSentence(std::move(cantBeSavedSentence)) {
    // The parameters were moved from above, so the members are read through `this->`. A reason for
    // not saving wins over the machine, which the line then leaves out.
    if (this->cantBeSaved) {
        name = this->displayName + " " + *this->cantBeSaved;
    } else if (this->machine) {
        name = this->displayName + " on " + *this->machine;
    } else {
        name = this->displayName;
    }
}

std::optional<UnsavedFilesPrompt> UnsavedFilesPrompt::make(const std::vector<File>& files) {
    if (files.empty()) return std::nullopt;
    const auto unsaveable = static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(), [](const File& file) { return !file.canBeSaved(); }));
    const std::string count = std::to_string(files.size());
    UnsavedFilesPrompt prompt;
    // One file on a machine that can't be saved now gets a statement as its title, since there is
    // no saving to ask about. The same case on this computer is handled in the next branch, with a
    // question as title.
    if (files.size() == 1 && files[0].machine && !files[0].canBeSaved()) {
        prompt.title = quoted(files[0]) + " has unsaved changes.";
        prompt.body = files[0].cantBeSavedSentence.value_or(willBeLost);
        prompt.buttons = {{"Cancel", Choice::cancel}, {"Don\u2019t Save", Choice::discard}};
        return prompt;
    }
    // With nothing to save there is no save button, and Cancel moves to the front, which makes it
    // the default.
    if (unsaveable == files.size()) {
        prompt.title = count + " files have unsaved changes.";
        prompt.body = fileList(files) + blankLine + "None of them can be saved now. Your changes will be lost if you quit.";
        if (files.size() == 1) {
            prompt.title = "Save the changes to " + quoted(files[0]) + " before quitting?";
            prompt.body = files[0].cantBeSavedSentence.value_or(willBeLost);
        }
        prompt.buttons = {{"Cancel", Choice::cancel}, {"Don\u2019t Save", Choice::discard}};
        return prompt;
    }
    // A single file that reaches this line can be saved. All three labels carry Choice::saveAll,
    // so only the wording tells a partial save: three files with one unsaveable give "Save
    // Others".
    const std::string save = files.size() == 1 ? "Save" : (unsaveable == 0 ? "Save All" : "Save Others");
    prompt.buttons = {{save, Choice::saveAll}, {"Don\u2019t Save", Choice::discard}, {"Cancel", Choice::cancel}};
    if (files.size() == 1) {
        prompt.title = "Save the changes to " + quoted(files[0]) + " before quitting?";
        prompt.body = willBeLost;
    } else {
        prompt.title = count + " files have unsaved changes.";
        prompt.body = fileList(files) + blankLine +
                      (unsaveable == 0 ? willBeLost
                                       : "Save Others saves the rest. Changes to files that can't be saved will be lost if you quit.");
    }
    return prompt;
}

}  // namespace kestrow
