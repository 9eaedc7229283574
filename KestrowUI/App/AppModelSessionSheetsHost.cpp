/*
 * Hands sheets the window's hosts and area models by forwarding each call to the model, keeping no
 * state of its own. What comes back is the model's own object or a shared pointer, so changes made
 * through it reach the window directly.
 */
#include "KestrowUI/App/AppModelSessionSheetsHost.h"

#include "KestrowUI/App/AppModel.h"

#include <QUrl>

namespace kestrow {

std::shared_ptr<NewSessionHost> AppModelSessionSheetsHost::newSessionHost() { return model_.newSessionHost(); }

std::shared_ptr<ProjectsHost> AppModelSessionSheetsHost::projectsHost() { return model_.projectsHost(); }

std::shared_ptr<ShellsHost> AppModelSessionSheetsHost::shellsHost() { return model_.shellsHost(); }

std::shared_ptr<WelcomeHost> AppModelSessionSheetsHost::welcomeHost() { return model_.welcomeHost(); }

// Returns a reference to the model's own pointer, which may be null; copy it to keep the runner
// alive.
const std::shared_ptr<SessionRunner>& AppModelSessionSheetsHost::sessionRunner() const { return model_.runner; }

Observable<bool>& AppModelSessionSheetsHost::welcomeSheetShown() { return model_.welcome().welcomeSheetVisible; }

SessionEdits& AppModelSessionSheetsHost::sessionEdits() const { return model_.sessionEdits(); }

SessionStops& AppModelSessionSheetsHost::sessionStops() const { return model_.sessionStops(); }

SessionMachines& AppModelSessionSheetsHost::sessionMachines() const { return model_.sessionMachines(); }

SessionResumes& AppModelSessionSheetsHost::sessionResumes() const { return model_.sessionResumes(); }

// The window opens links the way it was given; without one nothing opens.
void AppModelSessionSheetsHost::openOutside(const std::string& url) {
    // fromStdString reads the bytes as UTF-8, so callers must pass UTF-8 text.
    if (model_.openLink) model_.openLink(QUrl(QString::fromStdString(url)));
}

}  // namespace kestrow
