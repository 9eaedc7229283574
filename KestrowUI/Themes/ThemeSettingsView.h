#pragma once

#include "KestrowModel/TerminalTheme.h"

#include <QWidget>

#include <array>
#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;

namespace kestrow {

class ContrastReport;
class ObservedRender;
class ThemeModel;
class ThemePreview;

// The Themes pane of the settings: every theme in a list with buttons to add, duplicate and
// delete, and for the selected one the application's default-theme controls, a preview with its
// contrast report, and the editor of its name and colours. Every change goes straight to the
// model; the pane keeps only which theme is selected. Main thread.
class ThemeSettingsView final : public QWidget {
public:
    enum class ColorField { background, foreground, cursor, selection };

    explicit ThemeSettingsView(ThemeModel& themes, QWidget* parent = nullptr);

    const std::optional<ThemeID>& selection() const { return selection_; }
    void setSelection(std::optional<ThemeID> selection);
    // The theme the detail shows: the selected one as the model holds it, else the first of all.
    std::optional<TerminalTheme> selected() const;

    // The list buttons' actions, each checking again what its disabled state says.
    void addTheme();
    void duplicateSelected();
    void deleteSelected();

    // The editor's setters: each starts from the theme shown now and drops the change for a
    // built-in theme, for no theme, or for a colour with no sRGB form.
    void setName(const QString& name);
    void pickColor(ColorField field, const QColor& color);
    void pickPaletteColor(int index, const QColor& color);

    // The colour the "Selection" well shows while a theme has none of its own.
    static ThemeColor selectionFallback(const TerminalTheme& theme);
    static QString paletteTooltip(int index, const ThemeColor& color);

    // For tests and screenshots.
    QListWidget* themeList() const { return list_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* duplicateButton() const { return duplicate_; }
    QToolButton* deleteButton() const { return delete_; }
    QRadioButton* followsSystemButton() const { return followsSystem_; }
    QRadioButton* oneThemeButton() const { return oneTheme_; }
    QComboBox* darkPicker() const { return dark_; }
    QComboBox* lightPicker() const { return light_; }
    QComboBox* fixedPicker() const { return fixed_; }
    QWidget* systemPickers() const { return systemPickers_; }
    QWidget* fixedPickers() const { return fixedPickers_; }
    QLineEdit* nameField() const { return name_; }
    QPushButton* duplicateToEditButton() const { return duplicateToEdit_; }
    QLabel* builtInNote() const { return builtInNote_; }
    QPushButton* colorWell(ColorField field) const;
    QPushButton* paletteWell(int index) const { return paletteWells_[static_cast<std::size_t>(index)]; }
    ThemePreview* preview() const { return preview_; }
    ContrastReport* contrastReport() const { return report_; }
    bool showsPlaceholder() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeList();
    QWidget* makeDetail();
    QWidget* makeDefaultControls();
    QWidget* makeEditor();
    void fillPicker(QComboBox* picker, const ThemeID& current);
    void render();
    void renderList();
    void renderDefaultControls();
    void renderEditor(const TerminalTheme& theme);
    void edit(const std::function<void(TerminalTheme&)>& change);
    void openColorDialog(QPushButton* well, std::function<void(const QColor&)> picked);

    ThemeModel& themes_;
    std::optional<ThemeID> selection_;
    ObservedRender* renderer_ = nullptr;
    bool rendering_ = false;

    QListWidget* list_ = nullptr;
    QToolButton* add_ = nullptr;
    QToolButton* duplicate_ = nullptr;
    QToolButton* delete_ = nullptr;
    QStackedWidget* detailStack_ = nullptr;
    QRadioButton* followsSystem_ = nullptr;
    QRadioButton* oneTheme_ = nullptr;
    QWidget* systemPickers_ = nullptr;
    QWidget* fixedPickers_ = nullptr;
    QComboBox* dark_ = nullptr;
    QComboBox* light_ = nullptr;
    QComboBox* fixed_ = nullptr;
    ThemePreview* preview_ = nullptr;
    ContrastReport* report_ = nullptr;
    QPushButton* duplicateToEdit_ = nullptr;
    QLabel* builtInNote_ = nullptr;
    QLineEdit* name_ = nullptr;
    std::array<QPushButton*, 4> wells_{};
    std::array<QPushButton*, 16> paletteWells_{};
};

}  // namespace kestrow
