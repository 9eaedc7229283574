#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/ArtifactLink.h"

#include <QUrl>

namespace kestrow {

void AppModel::openSwitcherSelection(bool resuming) {
    if (switcher->isPathPending()) {
        // Return typed before the choices of a path arrived opens what is selected once they are in.
        std::weak_ptr<AppModel> weak = weak_from_this();
        auto settling = [weak, palette = switcher, resuming](std::stop_token stop) -> QCoro::Task<> {
            co_await palette->pathSettled(stop);
            auto model = weak.lock();
            if (!model || !model->switcherVisible.get() || palette->isPathPending()) co_return;
            model->openSwitcherSelection(resuming);
        };
        detachUITask(UITask(std::move(settling), "switcher selection after its path"));
        return;
    }
    if (const auto choice = switcher->selectedChoice()) {
        chooseFolder(*choice, resuming);
    } else if (const auto page = switcher->selectedArtifact()) {
        chooseArtifact(*page, resuming);
    } else if (const auto session = switcher->selectedSession()) {
        choose(*session, resuming);
    }
}

void AppModel::chooseArtifact(const ArtifactHit& hit, bool opening) {
    // A page whose address is not one the program opens shows its session instead, as the
    // footer says: closing the palette on nothing would look like a lost keystroke.
    if (opening && ArtifactLink::isClaudePage(hit.artifact.url) && openLink) {
        hideSwitcher();
        openLink(QUrl(QString::fromStdString(hit.artifact.url)));
        return;
    }
    noteOpen(hit.session, EarlierOpenPlace::switcher);
    hideSwitcher();
    revealByClick(hit.session);
}

}  // namespace kestrow
