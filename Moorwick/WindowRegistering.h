#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowUI/Common/WindowID.h"

#include <optional>
#include <string>

class QWidget;

namespace kestrow {

// What start-up and the start-up view need of the registry of main windows: the root view each
// window shows once start-up has built everything, and the start-up failure handed to every
// window's model. Start-up publishes one registry; the registry of the windows and their models
// takes this place when it is built.
class WindowRegistering {
public:
    virtual ~WindowRegistering() = default;

    // The root view of a main window; made on the window's first request, owned by `parent`.
    virtual QWidget* rootView(const WindowID& window, QWidget* parent) = 0;
    // Assigning it hands the failure to every window's model.
    virtual void setLaunchFailure(const std::optional<KestrowError>& failure) = 0;
    virtual const std::optional<KestrowError>& launchFailure() const = 0;
    // The name the primary window's session list gives a folder (its own name before there is one).
    virtual std::string folderName(const ProjectRef& project) const { return project.displayName(); }
};

}  // namespace kestrow
