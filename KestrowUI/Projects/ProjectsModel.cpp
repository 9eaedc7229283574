/*
 * Takes ownership of the window callbacks and shared services handed to the constructor by moving
 * each into the const member that the model's methods read.
 */
#include "KestrowUI/Projects/ProjectsModel.h"

#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Themes/ThemeModel.h"

namespace kestrow {

// In `window(std::move(window))` the inner name is the parameter, which hides the member.
ProjectsModel::ProjectsModel(Window window, Services services)
    : store(std::move(services.store)),
      clock(std::move(services.clock)),
      timers(std::move(services.timers)),
      userProjects(std::move(services.userProjects)),
      machines(std::move(services.machines)),
      themes(std::move(services.themes)),
      window(std::move(window)) {}

ProjectsModel::~ProjectsModel() = default;

}  // namespace kestrow
