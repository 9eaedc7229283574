#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// This computer's own identity, so that adding a "computer" that is in fact this one can be
// noticed. Machines' connect script reports a Linux computer as "linux:" and the first line of its
// machine-id file (then ":uid:" and the account, which this part leaves out); this gives the same
// "linux:" text for this computer, read from the same files in the same order.
namespace kestrow::ThisComputer {

// "/etc/machine-id", then "/var/lib/dbus/machine-id".
std::vector<std::filesystem::path> machineIDFiles();

// "linux:" and the machine id from the first of the files whose first line is not empty; none
// when no file gives one. Never throws; an unreadable file counts as missing.
std::optional<std::string> hardware(const std::vector<std::filesystem::path>& files = machineIDFiles());

// The first line of a machine-id file's text, exactly as written (the script reads it with
// `IFS= read -r`); none when that line is empty.
std::optional<std::string> machineID(std::string_view fileText);

}  // namespace kestrow::ThisComputer
