#pragma once

#include <QIcon>

#include <string>

namespace kestrow {

// The 16-pixel icons of files and folders in the file panel, the editor's tabs and the finder:
// the desktop theme's icon of the name's type (a folder, or the type its extension names, else
// plain data), with a link mark for symbolic links. One icon per extension and per linked
// extension, kept for the process. Main thread only.
namespace FileIcons {

inline constexpr int size = 16;

// The plain icon of a folder or of a file with that extension (letter case ignored).
QIcon icon(bool isDirectory, const std::string& pathExtension);
// The icon of an entry: linked for a symbolic link.
QIcon icon(bool isDirectory, const std::string& pathExtension, bool isSymbolicLink);
// The key an icon is kept under: "/folder", else the extension in lower case; "link:" before it
// for the linked variant.
std::string cacheKey(bool isDirectory, const std::string& pathExtension, bool isSymbolicLink);
// A file name's extension as `icon` takes it: without its dot, empty for none.
std::string extensionOf(const std::string& name);

}  // namespace FileIcons

}  // namespace kestrow
