#pragma once

#include "KestrowUI/Sessions/SessionListHost.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kestrow {

// The sheet in which a session gets a name of the person's own, or its automatic name back.
// The text goes to the host exactly as typed (the store trims it and treats a blank one as no
// name); Cancel writes nothing.
class RenameSessionSheet : public QDialog {
public:
    RenameSessionSheet(SessionListHost& host, SessionSummary session, QWidget* parent = nullptr);

    QLineEdit& field() const { return *field_; }
    QPushButton& renameButton() const { return *rename_; }
    QPushButton& automaticButton() const { return *automatic_; }
    QPushButton& cancelButton() const { return *cancel_; }

    // "Renaming changes nothing in the Claude Code conversation."
    static std::string note(const SessionSummary& session);

private:
    SessionListHost& host_;
    SessionSummary session_;
    QLineEdit* field_;
    QPushButton* automatic_;
    QPushButton* cancel_;
    QPushButton* rename_;
};

}  // namespace kestrow
