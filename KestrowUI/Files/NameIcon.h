#pragma once

#include <QIcon>

#include <string>

namespace kestrow {

// The desktop theme's icon for an entry, from its name alone (its extension's type): the window's
// thread reads no file to choose it, and files on machines are never asked.
QIcon nameIcon(const std::string& name, bool isFolder);

}  // namespace kestrow
