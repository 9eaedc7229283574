#pragma once

#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/NewSession/RemoteFolderSheet.h"

#include <memory>

namespace kestrow {

class NewSessionHost;

// The sheet in which the new place of a moved folder on another computer is typed and checked:
// the remote folder sheet with "Locate", which records the confirmed folder for the session
// (NewSessionHost::relocate) and ends the locating; Cancel only ends it. The old path
// stands in the field unchecked until it is edited or Return is pressed; no folder is made here.
class LocateRemoteFolderSheet : public RemoteFolderSheet {
public:
    // None for a session on this computer: such a folder is located with the desktop's picker.
    static LocateRemoteFolderSheet* create(std::shared_ptr<NewSessionHost> app, const SessionSummary& session,
                                           QWidget* parent);

    static std::shared_ptr<RemoteFolderModel> model(NewSessionHost& app, const SessionSummary& session);
    // "Where “Fix login” ran, now that its folder has moved."
    static QString prompt(const SessionSummary& session);

private:
    LocateRemoteFolderSheet(std::shared_ptr<NewSessionHost> app, const SessionSummary& session,
                            std::shared_ptr<RemoteFolderModel> model, QWidget* parent);
};

}  // namespace kestrow
