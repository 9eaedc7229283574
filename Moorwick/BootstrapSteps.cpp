/*
 * Supplies the default store readings of start-up: each coroutine awaits one call on the object it
 * was given, and its by-value shared_ptr parameter keeps that object alive across the suspension.
 */
#include "Moorwick/BootstrapSteps.h"

#include "KestrowUI/Projects/UserProjects.h"
#include "KestrowUI/Themes/ThemeModel.h"

namespace kestrow {

QCoro::Task<> BootstrapSteps::loadThemes(std::shared_ptr<ThemeModel> themes) {
    co_await themes->load();
}

QCoro::Task<> BootstrapSteps::loadProjects(std::shared_ptr<UserProjects> projects) {
    co_await projects->load();
}

QCoro::Task<> BootstrapSteps::deliverExtraArguments(std::shared_ptr<AppSettings> settings,
                                                    AppSettings::ExtraArgumentsReceiver receiver) {
    co_await settings->deliverExtraArguments(std::move(receiver));
}

}  // namespace kestrow
