#pragma once

#include "KestrowUI/Base/Observable.h"

#include <functional>
#include <memory>

namespace kestrow {

class ProjectFileSystem;

// What the editors of every window share. Main thread only.
class FileServices {
public:
    // Starts at the terminals' default size.
    FileServices();

    // Text size of the editors in points; it follows the terminal font size.
    Observable<double> textSize;
    // The files of this computer; none until start-up hands them over.
    std::shared_ptr<const ProjectFileSystem> localFiles;
    // Called after the text size changed.
    std::function<void()> onTextSizeChange;

    void setTextSize(double size) {
        if (size == textSize.get()) {
            return;
        }
        textSize.set(size);
        if (onTextSizeChange) {
            auto hook = onTextSizeChange;
            hook();
        }
    }
};

}  // namespace kestrow
