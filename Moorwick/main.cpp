#include "Moorwick/KestrowApp.h"

#include <QApplication>

#include <signal.h>

int main(int argc, char** argv) {
    // Writes to a peer that went away are errors to handle, not a reason to end.
    ::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Moorwick");
    QApplication::setDesktopFileName("co.hollowbay.Kestrow");
    int code = 0;
    std::optional<std::filesystem::path> relaunch;
    {
        kestrow::KestrowApp app(argc > 0 ? argv[0] : "");
        code = app.exec();
        relaunch = app.relaunch();
    }
    // Only now has this instance let go of its lock, so the new copy does not hand over to it.
    if (relaunch) kestrow::KestrowApp::startRelaunched(*relaunch);
    return code;
}
