/*
 * Builds the theme settings pane: a list of themes beside a detail side with the default choice, a
 * preview, contrast readings and an editor. Handlers change the selection or call the model, while
 * render() writes the model's state back into the widgets. The widgets are not the source of a
 * theme: an edit starts from selected(), a copy out of the library, and ends in the model's
 * save(). The rendering_ flag, signal blockers and signals that fire only for the user keep that
 * writing back from counting as a new edit.
 */
#include "KestrowUI/Themes/ThemeSettingsView.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Themes/ThemeChoiceBindings.h"
#include "KestrowUI/Themes/ThemeColorConversion.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Themes/ThemePreview.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

// Item data under this role holds a theme's id. Section titles in the list carry none, which is
// how the selection handler tells them from themes.
constexpr int themeIdRole = Qt::UserRole + 1;
constexpr int pickerWidth = 260;

QIcon swatch(const TerminalTheme& theme) {
    const qreal scale = 2;
    // The pixmap has 68 by 40 real pixels but is painted in 34 by 20 units, so the icon stays
    // sharp on a high-density screen.
    QPixmap pixmap(QSize(34, 20) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, 33, 19), 3, 3);
    painter.fillPath(shape, displayColor(theme.background));
    const std::size_t dots[] = {7, 1, 2, 4};
    // Four dots of 4 with three gaps of 1.5 make 20.5, so the first starts at (34 - 20.5) / 2 =
    // 6.75 and the last ends at 27.25, leaving 6.75 on the right as well.
    const qreal width = 4 * 4 + 3 * 1.5;
    qreal x = (34 - width) / 2;
    for (auto index : dots) {
        // A theme may hold fewer colours than the dots ask for. A missing one leaves its place
        // empty, because x moves on either way.
        if (index < theme.ansi.size()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(displayColor(theme.ansi[index]));
            painter.drawEllipse(QRectF(x, 8, 4, 4));
        }
        x += 5.5;
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(128, 128, 128, 110), 1));
    painter.drawPath(shape);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The colour lives in the style sheet, so each render replaces the whole sheet. The dashed border
// marks a well that is disabled, as the wells of a built-in theme are.
void paintWell(QPushButton* well, const ThemeColor& color) {
    well->setStyleSheet(QString("QPushButton { background-color: %1; border: 1px solid palette(mid); border-radius: 3px; }"
                                "QPushButton:disabled { border-style: dashed; }")
                            .arg(QString::fromStdString(color.hex())));
}

QPushButton* makeWell(QWidget* parent, QSize size) {
    auto* well = new QPushButton(parent);
    well->setFixedSize(size);
    return well;
}

}  // namespace

ThemeSettingsView::ThemeSettingsView(ThemeModel& themes, QWidget* parent) : QWidget(parent), themes_(themes) {
    setFixedSize(760, 560);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* listColumn = new QWidget(this);
    listColumn->setFixedWidth(220);
    auto* listMargins = new QVBoxLayout(listColumn);
    listMargins->setContentsMargins(20, 20, 0, 20);
    listMargins->addWidget(makeList());
    row->addWidget(listColumn, 0, Qt::AlignTop);
    row->addWidget(makeDetail(), 1);
    // Made last, because render() writes to widgets that makeList() and makeDetail() create. For
    // the same reason setSelection(), which uses renderer_, can't be called while they are being
    // built.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

QWidget* ThemeSettingsView::makeList() {
    auto* frame = new QFrame(this);
    frame->setObjectName("themeListFrame");
    frame->setStyleSheet("#themeListFrame { background: palette(base); border: 1px solid palette(mid); border-radius: 6px; }");
    frame->setFixedHeight(520);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    list_ = new QListWidget(frame);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(34, 20));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The current item also changes when the list is rebuilt, and it is null when the list
        // empties. Neither is a choice by the user.
        if (rendering_ || !item) return;
        const QVariant id = item->data(themeIdRole);
        if (id.isValid()) setSelection(ThemeID{id.toString().toStdString()});
    });
    column->addWidget(list_);
    auto* divider = new QFrame(frame);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 4);
    bar->setSpacing(0);
    // Captures by reference are enough here, as the lambda runs only inside makeList(). The action
    // is a member function pointer, so connect() calls it on this view.
    const auto button = [&](const QString& glyph, const QString& tip, void (ThemeSettingsView::*action)()) {
        auto* tool = new QToolButton(frame);
        tool->setText(glyph);
        tool->setToolTip(tip);
        tool->setAutoRaise(true);
        tool->setFixedSize(24, 20);
        connect(tool, &QToolButton::clicked, this, action);
        bar->addWidget(tool);
        return tool;
    };
    add_ = button("+", "Make a new theme, starting from the default one", &ThemeSettingsView::addTheme);
    duplicate_ = button(QString::fromUtf8("\u2750"), "Duplicate the selected theme, so it can be edited",
                        &ThemeSettingsView::duplicateSelected);
    delete_ = button(QString::fromUtf8("\u2212"), "Delete this theme. Anything using it falls back to the default.",
                     &ThemeSettingsView::deleteSelected);
    bar->addStretch();
    column->addLayout(bar);
    return frame;
}

QWidget* ThemeSettingsView::makeDetail() {
    // The order in which pages are added matters: page 0 is the detail and page 1 the placeholder.
    // render() and showsPlaceholder() use these numbers.
    detailStack_ = new QStackedWidget(this);
    auto* scroll = new QScrollArea(detailStack_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(18);
    column->addWidget(makeDefaultControls());
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    preview_ = new ThemePreview(content);
    column->addWidget(preview_);
    report_ = new ContrastReport(content);
    column->addWidget(report_);
    auto* second = new QFrame(content);
    second->setFrameShape(QFrame::HLine);
    column->addWidget(second);
    column->addWidget(makeEditor());
    column->addStretch();
    scroll->setWidget(content);
    detailStack_->addWidget(scroll);

    auto* placeholder = new QWidget(detailStack_);
    auto* centre = new QVBoxLayout(placeholder);
    auto* symbol = new QLabel(QString::fromUtf8("\U0001F3A8"), placeholder);
    symbol->setAlignment(Qt::AlignCenter);
    auto* title = headline("No Theme Selected", placeholder);
    title->setObjectName("noThemeSelected");
    title->setAlignment(Qt::AlignCenter);
    centre->addStretch();
    centre->addWidget(symbol);
    centre->addWidget(title);
    centre->addStretch();
    detailStack_->addWidget(placeholder);
    return detailStack_;
}

QWidget* ThemeSettingsView::makeDefaultControls() {
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(headline("Default Theme", group));
    followsSystem_ = new QRadioButton("Match the system appearance", group);
    oneTheme_ = new QRadioButton("One theme, always", group);
    auto* radios = new QButtonGroup(group);
    radios->addButton(followsSystem_);
    radios->addButton(oneTheme_);
    column->addWidget(followsSystem_);
    column->addWidget(oneTheme_);
    // Both radio handlers keep their own copy of this lambda, since they outlive the function. The
    // theme now in force is passed along, so the new kind of choice can start from it.
    const auto chooseFollows = [this](bool follows) {
        if (rendering_) return;
        themes_.setAppChoice(ThemeChoiceBindings::settingFollowsSystem(follows, themes_.appTheme()));
    };
    // clicked comes only from the user, while toggled would also fire when renderDefaultControls()
    // calls setChecked() and would send the choice back to the model.
    connect(followsSystem_, &QRadioButton::clicked, this, [chooseFollows] { chooseFollows(true); });
    connect(oneTheme_, &QRadioButton::clicked, this, [chooseFollows] { chooseFollows(false); });

    // The combo is passed as a reference to a pointer, so the call fills in the member (dark_,
    // light_ or fixed_) that the handlers below and fillPicker() use.
    const auto picker = [&](QWidget* parent, const QString& title, QComboBox*& combo, QHBoxLayout* into) {
        auto* label = new QLabel(title, parent);
        combo = new QComboBox(parent);
        combo->setMinimumWidth(150);
        combo->setMaximumWidth(pickerWidth - 50);
        into->addWidget(label);
        into->addWidget(combo);
    };
    systemPickers_ = new QWidget(group);
    auto* pair = new QHBoxLayout(systemPickers_);
    pair->setContentsMargins(18, 0, 0, 0);
    pair->setSpacing(16);
    picker(systemPickers_, "Dark", dark_, pair);
    picker(systemPickers_, "Light", light_, pair);
    pair->addStretch();
    fixedPickers_ = new QWidget(group);
    auto* one = new QHBoxLayout(fixedPickers_);
    one->setContentsMargins(18, 0, 0, 0);
    picker(fixedPickers_, "Theme", fixed_, one);
    one->addStretch();
    column->addWidget(systemPickers_);
    column->addWidget(fixedPickers_);
    // Reads the id that fillPicker() stored with the entry, not its visible name, since two themes
    // may share a name.
    const auto chosenId = [](QComboBox* combo) { return ThemeID{combo->currentData().toString().toStdString()}; };
    // activated fires only when the user picks an entry, so refilling the combo doesn't end up
    // here. An empty result from the binding leaves the application choice as it was.
    connect(dark_, &QComboBox::activated, this, [this, chosenId] {
        if (auto choice = ThemeChoiceBindings::settingSystemDark(themes_.library().appChoice, chosenId(dark_))) {
            themes_.setAppChoice(*choice);
        }
    });
    connect(light_, &QComboBox::activated, this, [this, chosenId] {
        if (auto choice = ThemeChoiceBindings::settingSystemLight(themes_.library().appChoice, chosenId(light_))) {
            themes_.setAppChoice(*choice);
        }
    });
    connect(fixed_, &QComboBox::activated, this,
            [this, chosenId] { themes_.setAppChoice(ThemeChoiceBindings::settingFixedChoice(chosenId(fixed_))); });
    column->addWidget(caption("A project or a single session can override this from its menu in the sidebar.", group));
    // The agents pick their palette from the terminal's colours once, as they start.
    auto* running = caption("Agents already running keep the colors they chose when they started: restart a session "
                            "(Session › Restart Process) to give it the new theme’s colors.",
                            group);
    running->setObjectName("runningAgentsNote");
    column->addWidget(running);
    return group;
}

QWidget* ThemeSettingsView::makeEditor() {
    auto* editor = new QWidget(this);
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(headline("Colors", editor));
    header->addStretch();
    duplicateToEdit_ = new QPushButton("Duplicate to Edit", editor);
    connect(duplicateToEdit_, &QPushButton::clicked, this, [this] {
        // The copy becomes the selection, so the editor moves to a user theme and its fields are
        // enabled.
        if (auto shown = selected()) setSelection(themes_.duplicate(*shown).id);
    });
    header->addWidget(duplicateToEdit_);
    column->addLayout(header);
    builtInNote_ = caption("Built-in themes can't be changed. Duplicate this one to make it yours.", editor);
    column->addWidget(builtInNote_);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Name", editor));
    name_ = new QLineEdit(editor);
    name_->setPlaceholderText("Name");
    name_->setMaximumWidth(pickerWidth);
    // textEdited reports typing only. The setText() in renderEditor() doesn't raise it, so showing
    // another theme's name doesn't save anything.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { setName(text); });
    nameRow->addWidget(name_);
    nameRow->addStretch();
    column->addLayout(nameRow);

    auto* wells = new QGridLayout;
    wells->setHorizontalSpacing(28);
    wells->setVerticalSpacing(8);
    // The position in this list becomes the index in wells_. colorWell() indexes the same array by
    // the enum's value, and renderEditor() fills it in this order, so all three orders have to
    // agree.
    const std::pair<ColorField, QString> fields[] = {{ColorField::background, "Background"},
                                                      {ColorField::foreground, "Text"},
                                                      {ColorField::cursor, "Cursor"},
                                                      {ColorField::selection, "Selection"}};
    for (std::size_t index = 0; index < 4; ++index) {
        auto* cell = new QHBoxLayout;
        auto* well = makeWell(editor, QSize(44, 22));
        wells_[index] = well;
        // Copied out of the array, which is gone by the time a click runs the handler.
        const ColorField field = fields[index].first;
        connect(well, &QPushButton::clicked, this, [this, well, field] {
            openColorDialog(well, [this, field](const QColor& color) { pickColor(field, color); });
        });
        cell->addWidget(well);
        cell->addWidget(new QLabel(fields[index].second, editor));
        cell->addStretch();
        // Fills column by column: Background at row 0 and Text at row 1 of the first column, then
        // Cursor and Selection in the second.
        wells->addLayout(cell, static_cast<int>(index % 2), static_cast<int>(index / 2));
    }
    column->addLayout(wells);

    auto* paletteSection = new QVBoxLayout;
    paletteSection->setSpacing(6);
    auto* paletteTitle = new QLabel("Palette", editor);
    paletteSection->addWidget(paletteTitle);
    paletteSection->addWidget(caption("The 16 colors programs ask for by number. Codex draws its secondary text with "
                                      "bright black, and Claude Code's ANSI themes use these throughout.",
                                      editor));
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    grid->addWidget(caption("Normal", editor), 0, 0);
    grid->addWidget(caption("Bright", editor), 1, 0);
    const char* names[] = {"blk", "red", "grn", "yel", "blu", "mag", "cyn", "wht"};
    for (int index = 0; index < 16; ++index) {
        auto* well = makeWell(editor, QSize(30, 22));
        paletteWells_[static_cast<std::size_t>(index)] = well;
        connect(well, &QPushButton::clicked, this, [this, well, index] {
            openColorDialog(well, [this, index](const QColor& color) { pickPaletteColor(index, color); });
        });
        // Column 0 holds the row captions, so colours start at column 1. Index 10 lands in row 10
        // / 8 = 1 and column 1 + 10 % 8 = 3, the bright colour above "grn".
        grid->addWidget(well, index / 8, 1 + index % 8);
    }
    for (int column8 = 0; column8 < 8; ++column8) {
        auto* label = caption(names[column8], editor);
        QFont font = label->font();
        font.setPointSize(9);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        grid->addWidget(label, 2, 1 + column8);
    }
    paletteSection->addLayout(grid);
    column->addLayout(paletteSection);
    return editor;
}

// Opens a dialog without OK or Cancel that passes each colour to picked as it changes. open()
// returns at once, so the dialog lives on the heap and deletes itself when closed. A drag can call
// picked many times; each call updates the library, and the model delays the write to the store.
void ThemeSettingsView::openColorDialog(QPushButton* well, std::function<void(const QColor&)> picked) {
    auto* dialog = new QColorDialog(well->palette().color(QPalette::Button), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setOption(QColorDialog::NoButtons, true);
    // Each change is applied as the colour moves, as a colour well does.
    connect(dialog, &QColorDialog::currentColorChanged, this, std::move(picked));
    dialog->open();
}

void ThemeSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a view without a selection starts at the application's theme. Hiding and showing the
    // pane again keeps what the user had selected.
    if (!selection_) setSelection(themes_.appTheme().id);
}

// The one place that changes selection_. The same value again does nothing, which spares a rebuild
// of the list; a new one is drawn before the call returns.
void ThemeSettingsView::setSelection(std::optional<ThemeID> selection) {
    if (selection_ == selection) return;
    selection_ = std::move(selection);
    renderer_->renderNow();
}

// The theme the detail side shows and edits. Without a selection, or when the selected id is no
// longer in the library, it falls back to the first theme; only an empty library gives none, and
// then the placeholder appears. The result is a copy, so changing it does nothing until it is
// saved.
std::optional<TerminalTheme> ThemeSettingsView::selected() const {
    const ThemeLibrary& library = themes_.library();
    if (selection_) {
        if (auto theme = library.theme(*selection_)) return theme;
    }
    auto all = library.all();
    if (all.empty()) return std::nullopt;
    return all.front();
}

bool ThemeSettingsView::showsPlaceholder() const {
    return detailStack_->currentIndex() == 1;
}

void ThemeSettingsView::addTheme() {
    setSelection(themes_.newTheme().id);
}

void ThemeSettingsView::duplicateSelected() {
    if (auto shown = selected()) setSelection(themes_.duplicate(*shown).id);
}

void ThemeSettingsView::deleteSelected() {
    const auto shown = selected();
    // The button is disabled for built-in themes as well, but the rule is held here for any
    // caller.
    if (!shown || shown->id.isBuiltIn()) return;
    themes_.remove(shown->id);
    // Read after the removal, so the deleted theme can't be chosen again.
    const auto all = themes_.library().all();
    setSelection(all.empty() ? std::nullopt : std::optional<ThemeID>(all.front().id));
}

// The common path of every change to a theme. It applies the change to a copy of the selected
// theme and hands the copy to the model. Built-in themes stop here, so setName(), pickColor() and
// pickPaletteColor() need no such test. The theme is looked up on each call, so a colour moved in
// an open dialog builds on the latest saved state.
void ThemeSettingsView::edit(const std::function<void(TerminalTheme&)>& change) {
    auto theme = selected();
    if (!theme || theme->id.isBuiltIn()) return;
    change(*theme);
    themes_.save(*theme);
}

void ThemeSettingsView::setName(const QString& name) {
    edit([&](TerminalTheme& theme) { theme.name = name.toStdString(); });
}

void ThemeSettingsView::pickColor(ColorField field, const QColor& color) {
    const auto picked = themeColor(color);
    // A colour that can't be converted is dropped and the theme keeps its old one.
    if (!picked) return;
    edit([&](TerminalTheme& theme) {
        switch (field) {
            case ColorField::background: theme.background = *picked; break;
            case ColorField::foreground: theme.foreground = *picked; break;
            // The cursor and selection colours are optional in a theme. Picking one sets it, and
            // renderEditor() then shows it in place of its fallback.
            case ColorField::cursor: theme.cursor = *picked; break;
            case ColorField::selection: theme.selectionColor = *picked; break;
        }
    });
}

void ThemeSettingsView::pickPaletteColor(int index, const QColor& color) {
    const auto picked = themeColor(color);
    // Negative numbers are turned away before the cast below, which would turn -1 into a huge
    // index.
    if (!picked || index < 0) return;
    edit([&](TerminalTheme& theme) {
        // A theme with a shorter palette isn't extended: an index past its end changes no colour.
        if (static_cast<std::size_t>(index) < theme.ansi.size()) theme.ansi[static_cast<std::size_t>(index)] = *picked;
    });
}

// What the Selection well shows for a theme without a selection colour of its own. A background
// luminance below 0.5 counts as dark and takes 0.75; 0.5 and above takes 0.8.
ThemeColor ThemeSettingsView::selectionFallback(const TerminalTheme& theme) {
    return theme.foreground.blended(theme.background.relativeLuminance() < 0.5 ? 0.75 : 0.8, theme.background);
}

// Bright colours keep their number in the full palette: index 3 reads "Color 3: ..." and index 11
// "Bright color 11: ...", not 3 again.
QString ThemeSettingsView::paletteTooltip(int index, const ThemeColor& color) {
    return QString("%1 %2: %3").arg(index < 8 ? "Color" : "Bright color").arg(index).arg(QString::fromStdString(color.hex()));
}

QPushButton* ThemeSettingsView::colorWell(ColorField field) const {
    return wells_[static_cast<std::size_t>(field)];
}

// Brings every widget in line with the model and the selection. rendering_ stays true throughout,
// so handlers that check it ignore the changes made here. With no theme to show, the preview,
// report and editor are left as they were, hidden behind the placeholder.
void ThemeSettingsView::render() {
    rendering_ = true;
    renderList();
    renderDefaultControls();
    const auto shown = selected();
    const bool isBuiltIn = shown && shown->id.isBuiltIn();
    duplicate_->setEnabled(shown.has_value());
    delete_->setEnabled(shown && !isBuiltIn);
    detailStack_->setCurrentIndex(shown ? 0 : 1);
    if (shown) {
        preview_->setTheme(*shown);
        report_->setTheme(*shown);
        renderEditor(*shown);
    }
    rendering_ = false;
}

void ThemeSettingsView::renderList() {
    const ThemeLibrary& library = themes_.library();
    // Clearing the list and setting the current item would both raise currentItemChanged, which
    // would be taken for a choice by the user.
    const QSignalBlocker blocker(list_);
    list_->clear();
    const auto section = [&](const QString& title) {
        auto* item = new QListWidgetItem(title, list_);
        // Without flags a title can't be selected or clicked like a theme.
        item->setFlags(Qt::NoItemFlags);
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    };
    const auto row = [&](const TerminalTheme& theme) {
        auto* item = new QListWidgetItem(swatch(theme), QString::fromStdString(theme.name), list_);
        item->setData(themeIdRole, QString::fromStdString(theme.id.rawValue));
        // Clearing the list lost its current row, so it is set again here by id. While selection_
        // is empty no row matches and none is highlighted.
        if (selection_ == theme.id) list_->setCurrentItem(item);
    };
    section("Built In");
    for (const auto& theme : TerminalTheme::presets()) row(theme);
    // The second title appears only when there are themes to put under it.
    if (!library.themes.empty()) {
        section("My Themes");
        for (const auto& theme : library.themes) row(theme);
    }
}

void ThemeSettingsView::fillPicker(QComboBox* picker, const ThemeID& current) {
    const QSignalBlocker blocker(picker);
    picker->clear();
    for (const auto& theme : themes_.allThemes()) {
        picker->addItem(QString::fromStdString(theme.name), QString::fromStdString(theme.id.rawValue));
    }
    // findData() gives -1 for an id that isn't in the list, and the combo then shows no entry
    // instead of a wrong one.
    picker->setCurrentIndex(picker->findData(QString::fromStdString(current.rawValue)));
}

void ThemeSettingsView::renderDefaultControls() {
    const ThemeChoice& choice = themes_.library().appChoice;
    const bool follows = ThemeChoiceBindings::followsSystem(choice);
    followsSystem_->setChecked(follows);
    oneTheme_->setChecked(!follows);
    systemPickers_->setVisible(follows);
    fixedPickers_->setVisible(!follows);
    // All three combos are filled, the hidden ones too, so either group has its entries when it
    // becomes visible.
    fillPicker(dark_, ThemeChoiceBindings::systemDark(choice));
    fillPicker(light_, ThemeChoiceBindings::systemLight(choice));
    fillPicker(fixed_, ThemeChoiceBindings::fixedChoice(choice, themes_.appTheme()));
}

void ThemeSettingsView::renderEditor(const TerminalTheme& theme) {
    const bool isBuiltIn = theme.id.isBuiltIn();
    duplicateToEdit_->setVisible(isBuiltIn);
    builtInNote_->setVisible(isBuiltIn);
    const QString name = QString::fromStdString(theme.name);
    // Typing a letter saves the theme, and a render can follow with the same name. Setting equal
    // text again would throw the text cursor to the end in the middle of a word.
    if (name_->text() != name) name_->setText(name);
    name_->setEnabled(!isBuiltIn);
    // Same order as wells_. An unset cursor is shown in the text colour, as the preview draws it.
    const ThemeColor shown[] = {theme.background, theme.foreground, theme.cursor.value_or(theme.foreground),
                                theme.selectionColor.value_or(selectionFallback(theme))};
    const char* titles[] = {"Background", "Text", "Cursor", "Selection"};
    for (std::size_t index = 0; index < 4; ++index) {
        paintWell(wells_[index], shown[index]);
        wells_[index]->setEnabled(!isBuiltIn);
        wells_[index]->setToolTip(titles[index]);
    }
    for (int index = 0; index < 16; ++index) {
        QPushButton* well = paletteWells_[static_cast<std::size_t>(index)];
        const ThemeColor color = theme.ansiColor(static_cast<std::size_t>(index));
        paintWell(well, color);
        well->setEnabled(!isBuiltIn);
        well->setToolTip(paletteTooltip(index, color));
    }
}

}  // namespace kestrow
