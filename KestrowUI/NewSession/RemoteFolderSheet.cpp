/*
 * A dialog for typing a folder path on another computer, with the model holding the path, the
 * state of the check and any message. Edits and button clicks go to the model, and render() copies
 * the model's state back into the widgets. Return on a path not yet found leaves a pending
 * confirmation in confirmWhenFound_, which render() settles when the answer arrives. The dialog
 * reports through onChoose_ and onCancel_.
 */
#include "KestrowUI/NewSession/RemoteFolderSheet.h"

#include "KestrowUI/Base/DesktopTitle.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Machines/RemoteFolderModel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

// The model must not be null, as it is read throughout, and onChoose must be callable. onCancel
// may be empty.
RemoteFolderSheet::RemoteFolderSheet(std::shared_ptr<RemoteFolderModel> model, QString confirm, QString prompt,
                                     std::function<void(const std::string&)> onChoose, std::function<void()> onCancel,
                                     QWidget* parent)
    : QDialog(parent), model_(std::move(model)), onChoose_(std::move(onChoose)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440);
    const QString name = QString::fromStdString(model_->machineName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    setWindowTitle(desktopTitle("Folder on " + model_->machineName));
    auto* title = new QLabel(QStringLiteral("Folder on ") + name, this);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    layout->addWidget(title);
    if (!prompt.isEmpty()) {
        auto* promptLabel = new QLabel(prompt, this);
        promptLabel->setWordWrap(true);
        promptLabel->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(promptLabel);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    field_ = new QLineEdit(QString::fromStdString(model_->path()), this);
    field_->setAccessibleName(QStringLiteral("Path"));
    field_->setPlaceholderText(QStringLiteral("~/projects/name"));
    field_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    status_ = new QLabel(this);
    // The fixed width keeps the path field from changing size as the mark comes and goes.
    status_->setFixedWidth(16);
    row->addWidget(field_, 1);
    row->addWidget(status_);
    layout->addLayout(row);
    explanation_ = new QLabel(this);
    explanation_->setWordWrap(true);
    layout->addWidget(explanation_);
    auto* buttons = new QHBoxLayout;
    make_ = new QPushButton(QStringLiteral("Make Folder"), this);
    make_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    make_->setToolTip(QStringLiteral("Makes the folder typed above on ") + name + QStringLiteral(", and any folder missing above it"));
    make_->setVisible(model_->canMake());
    // Buttons in a dialog are auto-default unless told otherwise, and one with the focus would
    // take Return from the confirm button.
    make_->setAutoDefault(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(confirm, this);
    confirm_->setDefault(true);
    buttons->addWidget(make_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);

    // textEdited fires for the person's typing but not for setText(), so render() can fill the
    // field without calling setPath() again. Typing also drops a pending confirmation, which was
    // meant for the earlier path.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        confirmWhenFound_ = false;
        model_->setPath(text.toStdString());
    });
    // Return confirms a folder already found (the dialog's default button takes it); otherwise it
    // checks at once and confirms when the folder is there.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (model_->chosen()) return;
        // Set before submit(), so that a render caused by the answer finds it however soon that
        // comes.
        confirmWhenFound_ = true;
        model_->submit();
    });
    connect(make_, &QPushButton::clicked, this, [this] { model_->makeFolder(); });
    // Escape and the window's close button cancel as the Cancel button does.
    onCancel_ = std::move(onCancel);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::rejected, this, [this] {
        if (onCancel_) onCancel_();
    });
    // Choosing does not close the dialog; that is left to the owner that passed onChoose.
    connect(confirm_, &QPushButton::clicked, this, [this] {
        if (auto path = model_->chosen()) onChoose_(*path);
    });
    // Made after the widgets, since render() uses them.
    renderer_ = new ObservedRender(this, [this] { render(); });
    field_->setFocus();
}

void RemoteFolderSheet::renderNow() { renderer_->renderNow(); }

void RemoteFolderSheet::render() {
    const QString name = QString::fromStdString(model_->machineName);
    // Written only when different, because setText() moves the cursor to the end and would disturb
    // typing in the middle of a path.
    if (field_->text().toStdString() != model_->path()) field_->setText(QString::fromStdString(model_->path()));
    const auto& answer = model_->answer();
    QString mark;
    QString label;
    // Making a folder takes precedence over an earlier answer. The label stays empty here, which
    // also clears the previous tooltip.
    if (model_->isMaking() || answer.kind == RemoteFolderModel::Answer::Kind::checking) {
        mark = QStringLiteral("\u231b");
    } else if (answer.kind == RemoteFolderModel::Answer::Kind::answered) {
        switch (answer.answer.kind) {
            case RemoteFolderAnswer::Kind::exists:
                mark = QStringLiteral("\u2714");
                label = QStringLiteral("Found");
                break;
            case RemoteFolderAnswer::Kind::unknown:
                mark = QStringLiteral("?");
                label = QStringLiteral("Not checked: ") + name + QStringLiteral(" didn't answer");
                break;
            case RemoteFolderAnswer::Kind::missing:
                mark = QStringLiteral("\u2716");
                label = QStringLiteral("Not found");
                break;
        }
    }
    status_->setText(mark);
    status_->setAccessibleName(label);
    status_->setToolTip(label);
    if (const auto message = model_->message()) {
        explanation_->setText(QStringLiteral("\u26a0 ") + QString::fromStdString(*message));
        explanation_->setStyleSheet(QStringLiteral("color: #c96a00;"));
    } else {
        explanation_->setText(QStringLiteral("A path on ") + name + QStringLiteral(". ~ is its home folder."));
        explanation_->setStyleSheet(QString());
    }
    // Both buttons follow the model on each render, so Make Folder is enabled only while there is
    // a folder to make, and confirm only while there is a chosen path.
    make_->setEnabled(model_->folderToMake().has_value());
    confirm_->setEnabled(model_->chosen().has_value());
    // The first answer uses up the pending Return, whatever it says: if chosen() is empty then,
    // nothing is confirmed and a later answer needs a new Return. The flag is cleared before
    // onChoose_ runs, so a render that the callback sets off cannot choose the folder a second
    // time.
    if (confirmWhenFound_ && !model_->isMaking() && answer.kind == RemoteFolderModel::Answer::Kind::answered) {
        confirmWhenFound_ = false;
        if (auto path = model_->chosen()) onChoose_(*path);
    }
}

}  // namespace kestrow
