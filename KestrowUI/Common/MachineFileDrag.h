#pragma once

#include "KestrowModel/MachineID.h"

#include <string>
#include <utility>
#include <vector>

class QMimeData;

namespace kestrow {

// Dragged files that live on another computer: the application's own drag format, whose data is
// a JSON array of {"machine": id, "path": path} objects, in order.
struct MachineFileDrag {
    static constexpr const char* type = "co.hollowbay.kestrow.machine-file";
    using File = std::pair<MachineID, std::string>;

    // The machine files of the drag, in order; none when it has none or its data is not that form.
    static std::vector<File> files(const QMimeData& data);
    static void setFiles(QMimeData& data, const std::vector<File>& files);
};

}  // namespace kestrow
