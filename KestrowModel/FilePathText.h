#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Operations on slash-separated path text, for paths of this computer and of machines alike:
// nothing here touches a file system, holds state or throws.
//
// Texts compare as Unicode text under canonical equivalence (ill-formed text byte for byte), and
// lengths count characters, not bytes.
namespace FilePathText {

// The path without trailing "/" characters; a text of fewer than two characters stays as it is
// ("/" stays "/", "" stays ""). The one rule for trailing separators.
std::string trimmed(std::string_view path);
// Whether the text can be one name inside a folder: not empty, not "." or "..", and holding
// neither "/" nor NUL.
bool isPlainName(std::string_view text);
// The folder, trimmed, and the name joined by one "/"; the root or an empty folder gives "/" and
// the name. The name is taken as it is (a leading "/" in it stays).
std::string joined(std::string_view folder, std::string_view name);
// The folder part of the trimmed path: "." without any "/", "/" when the only "/" leads.
std::string parent(std::string_view path);
// The last component of the trimmed path: "b" for "/a/b/", the root names itself ("/" for "/"),
// "" for "". The one rule for a path's last component.
std::string name(std::string_view path);
// The part of the path below the root (both trimmed): "" when they are equal, none when the path
// is neither the root nor inside it. An empty root behaves like "/".
std::optional<std::string> relative(std::string_view path, std::string_view root);
// The path as a person reads it beside their home folder: "~" for the home itself, "~/a" below
// it, the rest of the path as it is; the path itself outside the home, or when the home is empty
// or the root. Compared byte for byte: it only shortens what is shown.
std::string homeAbbreviated(std::string_view path, std::string_view home);
// The names between the "/" characters, empty ones left out: "a" and "b" for "/a//b/", none for
// "/" or "". The one way to split a path into its components.
std::vector<std::string> components(std::string_view path);

}  // namespace FilePathText

}  // namespace kestrow
