#include "KestrowUI/Common/LinkOpener.h"

#include "KestrowCore/Files/FileLink.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "KestrowUI/Base/UITask.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace kestrow {

namespace {

bool isWebOrMail(const QUrl& link) {
    const QString scheme = link.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Asks the desktop's file manager to show the item selected, and runs `otherwise` when none
// answers. The call is not waited for: a file manager that is slow to start would hold the window.
void showItemOverDBus(const QUrl& file, std::function<void()> otherwise) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        otherwise();
        return;
    }
    auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                               "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, otherwise = std::move(otherwise)] {
        if (watcher->isError()) otherwise();
        watcher->deleteLater();
    });
}

}  // namespace

LinkOpener::Decision LinkOpener::decide(const QUrl& link, const std::filesystem::path& home) {
    if (!link.isValid()) {
        return {Action::nothing, {}};
    }
    if (isWebOrMail(link)) {
        return {Action::open, link};
    }
    if (!link.isLocalFile()) {
        return {Action::ask, link};
    }
    const std::string path = link.toLocalFile().toStdString();
    const auto destination = FileLink::destination(path, std::nullopt, std::nullopt, home, nullptr);
    using Case = FileLink::Destination::Case;
    switch (destination.kind) {
    case Case::editor:
    case Case::defaultApp:
        return {Action::open, QUrl::fromLocalFile(QString::fromStdString(destination.url.string()))};
    case Case::revealInFinder:
        return {Action::reveal, QUrl::fromLocalFile(QString::fromStdString(destination.url.string()))};
    case Case::nothingThere:
        return {Action::nothing, {}};
    default:
        // A path the link rule does not read as a file (odd characters): asked, never opened.
        return {Action::ask, link};
    }
}

LinkOpener LinkOpener::system() {
    LinkOpener opener;
    opener.openExternally = [](const QUrl& link) { return QDesktopServices::openUrl(link); };
    // Handed over is taken as shown: with no file manager on the bus, the file's folder is
    // opened instead, and only a desktop with neither is left without a sign.
    opener.showInFileManager = [](const QUrl& file) {
        showItemOverDBus(file, [file] {
            const QString folder = QFileInfo(file.toLocalFile()).absolutePath();
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
                Log::ui.error("no file manager showed {}", Private{file.toLocalFile().toStdString()});
            }
        });
        return true;
    };
    opener.confirm = [](QUrl link) -> QCoro::Task<bool> {
        const std::vector<std::string> buttons{"Cancel", "Open"};
        const auto answer = co_await ModalAlert::ask(
            "Open this link?", "It came from a program's output: " + link.toDisplayString().toStdString(), buttons);
        co_return answer == 1;
    };
    opener.home = QDir::homePath().toStdString();
    return opener;
}

namespace {

std::string nothingOpened(const QUrl& link) {
    return "Nothing opened " + link.toDisplayString().toStdString() +
           ": no web browser or other program for it is set up on this computer. Open it in one yourself.";
}

}  // namespace

void LinkOpener::open(const QUrl& link, std::function<void(std::string)> failed) const {
    // The effects are copied: the look and the question may outlive the opener that started them.
    auto opening = [link, home = home, confirm = confirm, openExternally = openExternally,
                    showInFileManager = showInFileManager, failed = std::move(failed)](std::stop_token stop) -> QCoro::Task<> {
        Decision decision;
        if (link.isLocalFile()) {
            auto deciding = [link, home] { return decide(link, home); };
            decision = co_await inBackground(stop, deciding);
        } else {
            decision = decide(link, home);
        }
        bool opened = true;
        switch (decision.action) {
        case Action::open:
            opened = openExternally(decision.target);
            break;
        case Action::reveal:
            opened = showInFileManager(decision.target);
            break;
        case Action::ask: {
            auto asking = confirm(decision.target);
            const bool agreed = co_await std::move(asking);
            opened = !agreed || openExternally(decision.target);
            break;
        }
        case Action::nothing:
            break;
        }
        if (!opened && failed) failed(nothingOpened(decision.target));
    };
    detachUITask(UITask(std::move(opening), "open a link"));
}

}  // namespace kestrow
