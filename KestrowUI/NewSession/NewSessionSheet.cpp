#include "KestrowUI/NewSession/NewSessionSheet.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Common/FolderChooser.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/NewSession/NewSessionForm.h"
#include "KestrowUI/NewSession/NewSessionHost.h"
#include "KestrowUI/NewSession/NewSessionModel.h"
#include "KestrowUI/NewSession/RemoteFolderSheet.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace fs = std::filesystem;

std::string NewSessionSheet::abbreviated(const fs::path& url) { return abbreviated(url, QDir::homePath().toStdString()); }

std::string NewSessionSheet::abbreviated(const fs::path& url, const std::string& homePath) {
    return FilePathText::homeAbbreviated(url.native(), homePath);
}

NewSessionSheet::NewSessionSheet(std::shared_ptr<NewSessionHost> app, QWidget* parent)
    : QDialog(parent), app_(std::move(app)) {
    chooseFolder = [this](QWidget* over) -> QCoro::Task<std::optional<fs::path>> {
        QPointer<QWidget> parent(over);
        std::optional<fs::path> near = model_->directory.get();
        auto chosen = co_await FolderChooser::chooseFolderNear("Choose Folder", true, parent, near);
        if (chosen) chosen = *chosen / "";
        co_return chosen;
    };
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("New Session"));
    // The place is read once, now; later changes of the window model do not move the open sheet.
    model_ = std::make_shared<NewSessionModel>(
        app_, app_->newSessionOpensAt(), std::nullopt);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Exactly as tall as the form at its fixed width: a note that comes or goes resizes the sheet,
    // and no floor leaves height for the form to spread between or under its rows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    form_ = new NewSessionForm(*model_, [this] { choose(); }, [this] { startSession(); }, [this] { reject(); }, this);
    layout->addWidget(form_);
    follower_ = new ObservedRender(this, [this] { follow(); });
}

NewSessionSheet::~NewSessionSheet() {
    loading_.cancel();
    // The form and the folder sheet refer to the model: they go first.
    delete form_;
    delete folderSheet_.data();
}

NewSessionSheet::MachineWatch NewSessionSheet::watch() const {
    MachineWatch current{model_->badge(), std::nullopt};
    const auto machine = model_->machine.get();
    const auto machines = app_->newSessionMachines();
    if (machine && machines) {
        const auto& homes = machines->homes.get();
        if (auto found = homes.find(*machine); found != homes.end()) current.home = found->second;
    }
    return current;
}

void NewSessionSheet::follow() {
    const auto machine = model_->machine.get();
    // Compared as the computer loaded for, not optional against optional: an empty mark and this
    // computer (no machine) would compare equal, and the first sheet would never load its lists.
    if (!loadedFor_ || *loadedFor_ != machine) {
        loadedFor_ = machine;
        // The load keeps the model until its answer is stored, so a sheet closed meanwhile is no
        // harm.
        auto load = [model = model_](std::stop_token) -> QCoro::Task<> { co_await model->loadProjects(); };
        loading_ = UITask(std::move(load), "new session folder lists");
    }
    const auto current = watch();
    if (watched_ && *watched_ != current) model_->refreshMachine();
    watched_ = current;

    const auto& sheetModel = model_->folderSheet.get();
    if (sheetModel && !folderSheet_) {
        folderSheet_ = new RemoteFolderSheet(
            sheetModel, QStringLiteral("Choose"), QStringLiteral("Where the new session starts."),
            [this](const std::string& path) {
                model_->chose(path);
                giveStartTheKeyboard();
            },
            [this] { model_->folderSheet.set(nullptr); }, this);
        folderSheet_->open();
    } else if (!sheetModel && folderSheet_) {
        folderSheet_->hide();
        folderSheet_->deleteLater();
        folderSheet_.clear();
    }
}

void NewSessionSheet::choose() {
    if (model_->machine.get()) {
        model_->chooseOnMachine();
        return;
    }
    chooseAndSetFolder();
}

QCoro::Task<> NewSessionSheet::chooseAndSetFolder() {
    QPointer<NewSessionSheet> self(this);
    const auto folder = co_await chooseFolder(this);
    if (self.isNull() || !folder) co_return;
    model_->directory.set(*folder);
    giveStartTheKeyboard();
}

void NewSessionSheet::giveStartTheKeyboard() {
    // Drawn now, so the start button the folder enables can take the keyboard: Return then
    // starts the session.
    form_->renderNow();
    if (form_->startButton()->isEnabled()) form_->startButton()->setFocus(Qt::OtherFocusReason);
}

void NewSessionSheet::startSession() {
    if (model_->start()) accept();
}

}  // namespace kestrow
