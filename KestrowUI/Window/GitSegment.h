#pragma once

#include "KestrowModel/GitObservation.h"

#include "KestrowUI/Window/GitLineLabel.h"

#include <optional>
#include <string>

namespace kestrow {

// The status bar's git item for a session on this computer: the repository and branch with a
// change mark, or a short sentence when git could not report.
class GitSegment : public GitLineLabel {
    Q_OBJECT

public:
    struct Face {
        std::string text;
        std::string tooltip{};
        bool checking = false;
        bool operator==(const Face&) const = default;
    };

    // None: nothing to show (no repository in a folder that is gone: "Folder missing" says it).
    static std::optional<Face> face(const GitObservation& observation, bool folderIsMissing);

    explicit GitSegment(QWidget* parent = nullptr);
    void show(const std::optional<GitObservation>& observation, bool folderIsMissing);
};

}  // namespace kestrow
