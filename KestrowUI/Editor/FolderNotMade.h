#pragma once

#include <exception>
#include <string>

namespace kestrow::FolderNotMade {

// Why a folder on this computer could not be made, as a clause that fits inside a sentence:
// "it would be inside data Moorwick never changes, an agent’s own", "something is already there
// with that name", or the file system's own words with a small first letter and no final period.
std::string reason(const std::exception& error);
std::string reason(const std::exception_ptr& error);

// The sentence of a folder on this computer that could not be made: "“" + its name + "” could not
// be made: " + the reason + ".".
std::string sentence(const std::string& name, const std::string& reason);

}  // namespace kestrow::FolderNotMade
