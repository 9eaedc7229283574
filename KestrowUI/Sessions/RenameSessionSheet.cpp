/*
 * Builds the rename dialog and wires its buttons to the host. Rename passes on the field's text,
 * the automatic button passes std::nullopt in place of a name, and both then accept the dialog;
 * Cancel rejects it without calling the host. The session is a copy held since construction, so
 * the host is handed that copy whatever happened to the list meanwhile.
 */
#include "KestrowUI/Sessions/RenameSessionSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

std::string RenameSessionSheet::note(const SessionSummary& session) {
    return "Renaming changes nothing in the " + SessionWording::agentName(session) + " conversation.";
}

RenameSessionSheet::RenameSessionSheet(SessionListHost& host, SessionSummary session, QWidget* parent)
    : QDialog(parent), host_(host), session_(std::move(session)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Rename Session"));
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Rename Session"), this);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    layout->addWidget(title);
    field_ = new QLineEdit(QString::fromStdString(session_.displayName), this);
    field_->setPlaceholderText(QStringLiteral("Name"));
    layout->addWidget(field_);
    auto* caption = new QLabel(QString::fromStdString(note(session_)), this);
    // Being disabled gives the label the palette's disabled text colour; it takes no input that
    // this could block.
    caption->setEnabled(false);
    layout->addWidget(caption);
    // Created without a parent: addLayout() below gives it to the outer layout, which then owns
    // it.
    auto* buttons = new QHBoxLayout;
    automatic_ = new QPushButton(QStringLiteral("Use the Automatic Name"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    rename_ = new QPushButton(QStringLiteral("Rename"), this);
    rename_->setDefault(true);
    buttons->addWidget(automatic_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(rename_);
    layout->addLayout(buttons);
    // Held at the height its rows need, as its width is held: a window manager that offers more
    // height gets none, so none is spread between or under the rows.
    setFixedHeight(sizeHint().height());

    connect(rename_, &QPushButton::clicked, this, [this] {
        host_.rename(session_, field_->text().toStdString());
        accept();
    });
    connect(field_, &QLineEdit::returnPressed, rename_, &QPushButton::click);
    // std::nullopt differs from an empty string here: it asks for the automatic name, and whatever
    // stands in the field is ignored.
    connect(automatic_, &QPushButton::clicked, this, [this] {
        host_.rename(session_, std::nullopt);
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // With the whole name selected, the first character typed replaces it.
    field_->selectAll();
    field_->setFocus();
}

}  // namespace kestrow
