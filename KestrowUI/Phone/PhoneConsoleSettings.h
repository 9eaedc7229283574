#pragma once

#include <filesystem>
#include <functional>

namespace kestrow {

// What the phone console reads of the person's settings: whether it should run, word when that
// changes (one follower; an empty function stops following), and the folder new phone folders go
// in. Each is empty when there are no settings.
struct PhoneConsoleSettings {
    std::function<bool()> isOn;
    std::function<void(std::function<void(bool)>)> follow;
    std::function<std::filesystem::path()> newFoldersParent;
    // "FoldsEarlierSessions": the recent listing leaves out what the session list folds away.
    std::function<bool()> foldsEarlierSessions;

    bool exists() const { return isOn && follow; }
};

}  // namespace kestrow
