/*
 * Follows the host's shown flag in both directions: render() opens a sheet when the flag is set
 * and closes it when the flag is cleared, while a sheet that finishes by itself clears the flag.
 */
#include "KestrowUI/NewSession/NewSessionPresenter.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/NewSession/NewSessionHost.h"
#include "KestrowUI/NewSession/NewSessionSheet.h"

#include <QWidget>

namespace kestrow {

NewSessionPresenter* NewSessionPresenter::attach(QWidget* host, std::shared_ptr<NewSessionHost> app) {
    return new NewSessionPresenter(host, std::move(app));
}

NewSessionPresenter::NewSessionPresenter(QWidget* host, std::shared_ptr<NewSessionHost> app)
    : QObject(host), host_(host), app_(std::move(app)) {
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void NewSessionPresenter::render() {
    const bool visible = app_->newSessionShown().get();
    // The sheet deletes itself on close and sheet_ is a QPointer, so it then reads null and the
    // next showing builds a new sheet.
    if (visible && !sheet_) {
        sheet_ = new NewSessionSheet(app_, host_->window());
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        std::weak_ptr<NewSessionHost> weak = app_;
        connect(sheet_, &QDialog::finished, this, [weak] {
            if (auto model = weak.lock()) model->newSessionShown().set(false);
        });
        sheet_->open();
    } else if (!visible && sheet_) {
        sheet_->close();
    }
}

}  // namespace kestrow
