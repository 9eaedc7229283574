/*
 * Puts up a remote folder sheet for a session whose folder on another machine has moved. create()
 * makes the folder model first and builds a sheet only if there is one. Confirming a folder ends
 * the locating, relocates the session and accepts the dialog, while rejecting only ends the
 * locating. Both handlers hold the host weakly, so they do not keep it alive.
 */
#include "KestrowUI/NewSession/LocateRemoteFolderSheet.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Machines/RemoteFolderModel.h"
#include "KestrowUI/NewSession/NewSessionHost.h"

namespace kestrow {

std::shared_ptr<RemoteFolderModel> LocateRemoteFolderSheet::model(NewSessionHost& app, const SessionSummary& session) {
    const auto machine = session.machine();
    if (!machine) return nullptr;
    const auto badge = app.machineBadge(machine);
    // A machine without a badge still needs a name for the sheet's wording.
    std::string name = badge ? badge->name : "another computer";
    std::string path = session.workingDirectory ? FilePaths::key(*session.workingDirectory) : std::string();
    RemoteFolderModel::LookUp lookUp;
    if (const auto machines = app.newSessionMachines()) {
        lookUp = machines->lookUpFolder;
    } else {
        // With no machines to ask, the model still gets a function it can call; each look-up then
        // answers unknown.
        lookUp = [](std::string, MachineID) -> QCoro::Task<RemoteFolderAnswer> { co_return RemoteFolderAnswer::unknown(""); };
    }
    return RemoteFolderModel::make(*machine, std::move(name), std::move(path), std::nullopt, std::nullopt,
                                   std::move(lookUp), app.newSessionTimers());
}

QString LocateRemoteFolderSheet::prompt(const SessionSummary& session) {
    return QString::fromStdString("Where \u201C" + session.displayName + "\u201D ran, now that its folder has moved.");
}

LocateRemoteFolderSheet* LocateRemoteFolderSheet::create(std::shared_ptr<NewSessionHost> app, const SessionSummary& session,
                                                         QWidget* parent) {
    auto folders = model(*app, session);
    if (!folders) return nullptr;
    return new LocateRemoteFolderSheet(std::move(app), session, std::move(folders), parent);
}

LocateRemoteFolderSheet::LocateRemoteFolderSheet(std::shared_ptr<NewSessionHost> app, const SessionSummary& session,
                                                 std::shared_ptr<RemoteFolderModel> model, QWidget* parent)
    : RemoteFolderSheet(
          std::move(model), QStringLiteral("Locate"), prompt(session),
          [this, weak = std::weak_ptr<NewSessionHost>(app), session](const std::string& path) {
              // The host may be gone by the time a folder is confirmed. The sheet then closes
              // without recording it. The session is captured by value, as the reference given to
              // the constructor need not last that long.
              if (auto shared = weak.lock()) {
                  shared->endLocatingFolder();
                  shared->relocate(session, asFolderPath(path));
              }
              // Accepting does not emit rejected, so the handler below does not end the locating a
              // second time.
              accept();
          },
          // The sheet's own rejection below ends the locating.
          [] {}, parent) {
    setObjectName("locateRemoteFolderSheet");
    // Cancel, Escape and closing the sheet all end the locating without recording anything.
    connect(this, &QDialog::rejected, this, [weak = std::weak_ptr<NewSessionHost>(app)] {
        if (auto shared = weak.lock()) shared->endLocatingFolder();
    });
}

}  // namespace kestrow
