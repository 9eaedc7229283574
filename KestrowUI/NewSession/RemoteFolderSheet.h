#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrow {

class ObservedRender;
class RemoteFolderModel;

// The small sheet in which a folder on a machine is typed and checked there: the path field, a
// status mark, one line of explanation, Make Folder when allowed, Cancel and the confirm button,
// which hands back the path the machine printed for the folder. It never closes itself.
class RemoteFolderSheet : public QDialog {
public:
    RemoteFolderSheet(std::shared_ptr<RemoteFolderModel> model, QString confirm, QString prompt,
                      std::function<void(const std::string&)> onChoose, std::function<void()> onCancel,
                      QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QLabel* status() const { return status_; }
    QLabel* explanation() const { return explanation_; }
    QPushButton* makeButton() const { return make_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

    void renderNow();

private:
    void render();

    std::shared_ptr<RemoteFolderModel> model_;
    std::function<void(const std::string&)> onChoose_;
    QLineEdit* field_;
    QLabel* status_;
    QLabel* explanation_;
    QPushButton* make_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    // Return was pressed on a path not yet found: the check it started confirms once it finds it.
    bool confirmWhenFound_ = false;
    std::function<void()> onCancel_;
    ObservedRender* renderer_;
};

}  // namespace kestrow
