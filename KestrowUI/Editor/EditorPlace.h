#pragma once

namespace kestrow {

// Where a tab's text was: its selection and the first character shown at the top.
struct EditorPlace {
    int selectionStart = 0;
    int selectionLength = 0;
    int top = 0;
    bool operator==(const EditorPlace&) const = default;
};

}  // namespace kestrow
