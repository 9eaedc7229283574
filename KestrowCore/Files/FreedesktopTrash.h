#pragma once

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestrow {

// The desktop's Trash, as the freedesktop.org trash standard lays it out: an item on the
// home folder's file system goes to $XDG_DATA_HOME/Trash (~/.local/share/Trash), one on another
// file system to the trash at the top of that file system ($topdir/.Trash/$uid when the
// administrator made .Trash sticky and not a link, else $topdir/.Trash-$uid). Each trashed item
// gets an info/NAME.trashinfo file with its original path and the deletion time, reserved before
// the item moves, so file managers can show and restore it.
namespace FreedesktopTrash {

// Why an item could not go to the Trash, worded as a lower-case clause.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Moves the item itself (a link as a link) into the Trash and answers where it now lies.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

// The home trash folder for the current environment.
std::filesystem::path homeTrash();

// The text of a trashinfo file.
std::string trashInfo(const std::string& path, std::time_t deletedAt);

}  // namespace FreedesktopTrash

}  // namespace kestrow
