#pragma once

#include "KestrowUI/Base/Observable.h"

#include <functional>

namespace kestrow {

// What the editors of every window share. Main thread only.
class FileServices {
public:
    // Text size of the editors in points; it follows the terminal font size.
    Observable<double> textSize{13.0};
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
