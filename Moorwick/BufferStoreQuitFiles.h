#pragma once

#include "Moorwick/QuitGuard.h"

#include <memory>

namespace kestrow {

class BufferStore;

// The quit guard's files half: the buffer store's unsaved files and its save of all of them.
class BufferStoreQuitFiles final : public QuitGuard::Files {
public:
    explicit BufferStoreQuitFiles(std::weak_ptr<BufferStore> store) : store_(std::move(store)) {}

    std::optional<UnsavedFilesPrompt> quitPrompt() const override;
    QCoro::Task<SavedAll> saveAll() override;

private:
    std::weak_ptr<BufferStore> store_;
};

}  // namespace kestrow
