#pragma once

#include <filesystem>
#include <string>

namespace kestrow {

// The New Session sheet.
class NewSessionSheet {
public:
    // A local folder path for display, with the user's home folder written "~". Only a whole
    // home folder is abbreviated: "/home/anna/x" stays as it is for the home folder /home/ann.
    static std::string abbreviated(const std::filesystem::path& url);
    static std::string abbreviated(const std::filesystem::path& url, const std::string& home);
};

}  // namespace kestrow
