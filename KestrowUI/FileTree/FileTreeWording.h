#pragma once

#include "KestrowUI/FileTree/FileNode.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kestrow {

// The texts of the file tree's rows.
namespace FileTreeWording {

// "1 name can't be shown", or the count in the user's number format and " names can't be shown".
std::string namesCantBeShown(std::size_t count);
// The sentence of a notice row; the machine's badge names the machine ("another computer" without one).
std::string noticeText(const FileNotice::Kind& kind, const std::optional<MachineBadge>& machine);
// The help line of a machine folder refreshed only every so many seconds for its size.
std::string refreshedEvery(int seconds, std::size_t entries);

}  // namespace FileTreeWording

}  // namespace kestrow
