#include "Moorwick/KestrowApp.h"

#include <QApplication>

#include <signal.h>

int main(int argc, char** argv) {
    // Writes to a peer that went away are errors to handle, not a reason to end.
    ::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Moorwick");
    QApplication::setDesktopFileName("co.hollowbay.Kestrow");
    kestrow::KestrowApp app(argc > 0 ? argv[0] : "");
    return app.exec();
}
