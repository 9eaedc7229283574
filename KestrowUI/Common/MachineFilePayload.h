#pragma once

#include "KestrowModel/MachineID.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// The data of the application's drag of files on machines: a JSON array of
// {"machine": id, "path": path} objects, in order. Any application may put such data on a drag,
// so reading it trusts nothing. No Qt.
namespace MachineFilePayload {

using File = std::pair<MachineID, std::string>;

// The files, in order; none when the data is not that form or any item of it is unreadable (a
// drag that silently lost an item would move less than the person dragged).
std::vector<File> files(std::string_view data);
std::string encoded(const std::vector<File>& files);

}  // namespace MachineFilePayload

}  // namespace kestrow
