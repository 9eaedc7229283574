/*
 * Keeps the list of artifacts for the session in front, and opens or copies their links. A read
 * runs in the background and publishes its result only if the same session is still in front. Both
 * link actions first check that the address is a Claude page.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/ArtifactLink.h"
#include "KestrowUI/Base/InBackground.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kestrow {

void AppModel::readFrontArtifacts() {
    // Comes before every early return, so a change of front always ends the previous read.
    frontArtifactsRead_.cancel();
    const auto& front = openSession();
    if (!front || front->provider != ProviderID::claude) {
        frontArtifactsKey.reset();
        if (!frontArtifacts.get().empty()) frontArtifacts.set({});
        return;
    }
    // A new front empties the list at once; a repeated read for the same front keeps the old list
    // until the new one arrives.
    if (frontArtifactsKey != front->key) {
        frontArtifactsKey = front->key;
        if (!frontArtifacts.get().empty()) frontArtifacts.set({});
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto reading = [weak, store = store, key = front->key](std::stop_token stop) -> QCoro::Task<> {
        auto read = [store, key] { return store->artifacts({key}); };
        std::vector<SessionArtifact> found;
        try {
            found = co_await inBackground(stop, read);
        } catch (const std::exception&) {
            // A failed read leaves the list as it was.
            co_return;
        }
        auto model = weak.lock();
        // A read made for an earlier front never lands on a later one.
        if (!model || stop.stop_requested() || !model->openSession() || model->openSession()->key != key) co_return;
        model->frontArtifacts.set(std::move(found));
    };
    frontArtifactsRead_ = UITask(std::move(reading), "front artifacts");
}

void AppModel::openArtifact(const SessionArtifact& artifact) {
    if (ArtifactLink::isClaudePage(artifact.url) && openLink) {
        openLink(QUrl(QString::fromStdString(artifact.url)));
    }
}

void AppModel::copyLink(const SessionArtifact& artifact) {
    if (!ArtifactLink::isClaudePage(artifact.url)) {
        return;
    }
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(artifact.url));
    }
}

}  // namespace kestrow
