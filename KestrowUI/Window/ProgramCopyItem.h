#pragma once

#include <QIcon>
#include <QLabel>

#include "KestrowUI/Base/Announcer.h"
#include "KestrowModel/ExecutionID.h"

#include <memory>
#include <optional>
#include <string>

class QFontMetrics;
class QLocale;

namespace kestrow {

class ObservedRender;
class ProgramCopies;
class SessionRunner;

// The status bar's short-lived notice that a program in one of the terminals put text on the
// clipboard: where it came from and how much, how to stop it, and spoken when it shows. Each copy
// is a new notice, even with the same words.
class ProgramCopyItem : public QLabel {
    Q_OBJECT

public:
    ProgramCopyItem(std::shared_ptr<SessionRunner> runner, ProgramCopies* copies, Announcer announcer, QWidget* parent = nullptr);

    // "“name”" for a session's own program; "A terminal beside “name”" for a shell of a live
    // session, "A terminal" for a shell whose session has gone; else "A session".
    static std::string source(const SessionRunner* runner, const ExecutionID& execution);
    static std::string count(int characters, const QLocale& locale);
    // The longest of the notice's forms whose text fits `width` beside the clipboard symbol:
    // source and count, count, the word; empty when only the symbol fits.
    static std::string fitting(const std::string& source, const std::string& count, int width, const QFontMetrics& metrics);

    // The layout is asked for the whole notice but may give less: the shorter forms fit then.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void fit();

    std::shared_ptr<SessionRunner> runner_;
    ProgramCopies* copies_ = nullptr;
    Announcer announcer_;
    std::optional<int> serial_;
    std::string source_;
    std::string count_;
    QIcon symbol_;
    ObservedRender* renderer_ = nullptr;
};

}  // namespace kestrow
