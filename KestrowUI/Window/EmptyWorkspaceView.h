#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace kestrow {

// The workspace while no session is open: "No session open" and a line of advice on how to
// begin, which depends on whether anything is listed yet.
class EmptyWorkspaceView : public QWidget {
    Q_OBJECT

public:
    explicit EmptyWorkspaceView(QWidget* parent = nullptr);
    void show(const std::string& advice);
    std::string shownAdvice() const;

    // Listed or open sessions first, then whether the first reading of the transcripts settled.
    static std::string advice(bool listHasGroups, bool hasOpenSessions, bool indexHasSettled);

private:
    QLabel* advice_ = nullptr;
};

}  // namespace kestrow
