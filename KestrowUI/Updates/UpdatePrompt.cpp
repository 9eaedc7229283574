#include "KestrowUI/Updates/UpdatePrompt.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace kestrow::UpdatePrompt {

namespace {

QMessageBox* boxSaying(QMessageBox::Icon icon, const QString& text, const QString& details, QWidget* parent) {
    auto* box = new QMessageBox(icon, QStringLiteral("Software Update"), text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setInformativeText(details);
    return box;
}

}  // namespace

QMessageBox* show(const std::shared_ptr<AppUpdates>& updates, const AppUpdates::Status& status, QWidget* parent) {
    using Phase = AppUpdates::Phase;
    const QString message = QString::fromStdString(status.message);
    QMessageBox* box = nullptr;
    switch (status.phase) {
    case Phase::found: {
        box = boxSaying(QMessageBox::Information, QStringLiteral("A new version of Moorwick is available."),
                        message + QStringLiteral(" It is checked and put in place when you quit Moorwick; your "
                                                 "sessions keep running."),
                        parent);
        QPushButton* install = box->addButton(QString::fromUtf8(installTitle), QMessageBox::AcceptRole);
        QPushButton* relaunch = box->addButton(QString::fromUtf8(installAndRelaunchTitle), QMessageBox::AcceptRole);
        box->addButton(QString::fromUtf8(laterTitle), QMessageBox::RejectRole);
        box->setDefaultButton(install);
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [weak = std::weak_ptr<AppUpdates>(updates), install, relaunch](QAbstractButton* clicked) {
                             auto updates = weak.lock();
                             if (updates && (clicked == install || clicked == relaunch)) {
                                 updates->installAtQuit(clicked == relaunch);
                             }
                         });
        break;
    }
    case Phase::staged: {
        box = boxSaying(QMessageBox::Information, message,
                        QStringLiteral("Relaunching quits Moorwick as you would; your sessions keep running."), parent);
        QPushButton* relaunch = box->addButton(QString::fromUtf8(relaunchTitle), QMessageBox::AcceptRole);
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [weak = std::weak_ptr<AppUpdates>(updates), relaunch](QAbstractButton* clicked) {
                             auto updates = weak.lock();
                             if (updates && clicked == relaunch) updates->relaunchNow();
                         });
        break;
    }
    case Phase::upToDate:
        box = boxSaying(QMessageBox::Information, QStringLiteral("You’re up to date."), message, parent);
        break;
    case Phase::failed:
        // A failed check found nothing to take; only a failed download was an update that did not happen.
        box = boxSaying(QMessageBox::Warning,
                        status.offer ? QStringLiteral("Moorwick couldn’t update itself.")
                                     : QStringLiteral("Moorwick couldn’t check for updates."),
                        message + QStringLiteral(" Nothing was changed."), parent);
        break;
    default:
        return nullptr;
    }
    if (status.phase != Phase::found) box->setDefaultButton(box->addButton(QMessageBox::Ok));
    // While a box is up the usage question waits rather than stacking a second one on it.
    updates->updaterShows(true);
    QObject::connect(box, &QObject::destroyed, [weak = std::weak_ptr<AppUpdates>(updates)] {
        if (auto updates = weak.lock()) updates->updaterShows(false);
    });
    box->show();
    return box;
}

}  // namespace kestrow::UpdatePrompt
