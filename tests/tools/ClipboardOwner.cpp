// A program that puts the text of its one argument on the clipboard, as an editor's copy does,
// for the tests that paste into the real program's windows. It prints "owned" once the clipboard
// holds the text and stays to hand it over (an X clipboard is read from its owner) until it is
// ended.

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrow-clipboard-owner TEXT\n");
        return 2;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = QString::fromUtf8(argv[1]);
    clipboard->setText(text);
    if (clipboard->text() == text) {
        std::printf("owned\n");
        std::fflush(stdout);
    }
    return application.exec();
}
