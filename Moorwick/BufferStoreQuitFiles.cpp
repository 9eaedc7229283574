/*
 * Answers for unsaved files at quitting from a weakly held buffer store: each call locks it
 * afresh, and a store already gone gives no prompt and counts as saved.
 */
#include "Moorwick/BufferStoreQuitFiles.h"

#include "KestrowUI/Editor/BufferStore.h"

namespace kestrow {

std::optional<UnsavedFilesPrompt> BufferStoreQuitFiles::quitPrompt() const {
    const std::shared_ptr<BufferStore> store = store_.lock();
    return store ? store->quitPrompt() : std::nullopt;
}

QCoro::Task<QuitGuard::Files::SavedAll> BufferStoreQuitFiles::saveAll() {
    const std::shared_ptr<BufferStore> store = store_.lock();
    if (!store) co_return SavedAll{true, std::nullopt};
    const BufferStore::SavedAll saved = co_await store->saveAll();
    co_return SavedAll{saved.saved, saved.problem};
}

}  // namespace kestrow
