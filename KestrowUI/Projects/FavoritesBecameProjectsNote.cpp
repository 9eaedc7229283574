/*
 * Builds and paints a dismissible note card through the EarlierNote helpers. The constructor lays
 * the card out and keeps the title label and button it gets back, so setCount() can reword the
 * title later without a new layout.
 */
#include "KestrowUI/Projects/FavoritesBecameProjectsNote.h"

#include "KestrowUI/Common/EarlierNote.h"

#include <QLabel>
#include <QPushButton>

namespace kestrow {

std::string FavoritesBecameProjectsNote::title(int count) {
    return count == 1 ? "Your favorite project is now a project" : "Your favorite projects are now projects";
}

FavoritesBecameProjectsNote::FavoritesBecameProjectsNote(QWidget* parent) : QWidget(parent) {
    setObjectName("favoritesBecameProjectsNote");
    // The list's notes share one look.
    const EarlierNote::Card card = EarlierNote::layOutCard(*this, QString::fromStdString(title(2)), QString::fromUtf8(explanation), [this] {
        // onDismiss is looked up at the click, so it can be set after construction; while it is
        // empty the click does nothing.
        if (onDismiss) onDismiss();
    });
    title_ = card.title;
    gotIt_ = card.gotIt;
}

// A count of 1 gives the singular title; other numbers, 0 included, give the plural one that the
// constructor starts with.
void FavoritesBecameProjectsNote::setCount(int count) { title_->setText(QString::fromStdString(title(count))); }

void FavoritesBecameProjectsNote::paintEvent(QPaintEvent*) { EarlierNote::paintCard(*this); }

}  // namespace kestrow
