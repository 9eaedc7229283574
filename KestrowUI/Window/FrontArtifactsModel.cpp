/*
 * Keeps the list of pages for the session in front of a window and opens or copies one of them.
 * readFrontArtifacts empties the list when the front changes, reads the store in the background
 * and publishes the result only if the same session is still in front. Opening and copying both
 * pass through the same test of the address.
 */
#include "KestrowUI/Window/FrontArtifactsModel.h"

#include "KestrowModel/ArtifactLink.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Base/InBackground.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kestrow {

FrontArtifactsModel::FrontArtifactsModel(std::shared_ptr<SessionStore> store, std::shared_ptr<const WallClock> clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

void FrontArtifactsModel::readFrontArtifacts() {
    // Cancelled before any branch, so a front without pages also ends the read begun for the one
    // before.
    read_.cancel();
    const auto front = window.front();
    if (!front || front->provider != ProviderID::claude) {
        frontArtifactsKey.reset();
        if (!artifacts.get().empty()) artifacts.set({});
        return;
    }
    // Only a change of session empties the list. A second read for the same key leaves the old
    // pages up until the new ones arrive, so the item does not flicker.
    if (frontArtifactsKey != front->key) {
        frontArtifactsKey = front->key;
        if (!artifacts.get().empty()) artifacts.set({});
    }
    // The task holds the model weakly, so a read under way does not keep it alive after the window
    // has let go.
    std::weak_ptr<FrontArtifactsModel> weak = weak_from_this();
    auto reading = [weak, store = store_, key = front->key](std::stop_token stop) -> QCoro::Task<> {
        auto read = [store, key] { return store->artifacts({key}); };
        std::vector<SessionArtifact> found;
        try {
            found = co_await inBackground(stop, read);
        } catch (const std::exception&) {
            // A failed read leaves the list as it stands: empty after a change of front, otherwise
            // the pages read before.
            co_return;
        }
        auto model = weak.lock();
        if (!model || stop.stop_requested()) co_return;
        // A read made for an earlier front never lands on a later one.
        const auto now = model->window.front();
        if (!now || now->key != key) co_return;
        model->artifacts.set(std::move(found));
    };
    read_ = UITask(std::move(reading), "front artifacts");
}

void FrontArtifactsModel::openArtifact(const SessionArtifact& artifact) {
    if (ArtifactLink::isClaudePage(artifact.url)) {
        window.openLink(QUrl(QString::fromStdString(artifact.url)));
    }
}

void FrontArtifactsModel::copyLink(const SessionArtifact& artifact) {
    if (!ArtifactLink::isClaudePage(artifact.url)) {
        return;
    }
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(artifact.url));
    }
}

void FrontArtifactsModel::stop() { read_.cancel(); }

Date FrontArtifactsModel::now() const { return clock_->now(); }

}  // namespace kestrow
