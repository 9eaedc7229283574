#pragma once

#include "KestrowCore/Files/TextFile.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/ScriptedProjectFileSystem.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Runs a coroutine on the main thread to its end, turning the event loop meanwhile.
template <class Body>
void runToEnd(Body body) {
    UITask task([body](std::stop_token) -> QCoro::Task<> { co_await body(); }, "a test's coroutine");
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return task.isFinished();
    }));
}

// Starts a coroutine and leaves it running; the test waits on what it changes.
template <class Body>
UITask start(Body body) {
    return UITask([body](std::stop_token) -> QCoro::Task<> { co_await body(); }, "a test's coroutine");
}

inline bool turnUntil(const std::function<bool()>& condition) {
    return eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

// A text view as the buffer sees it: its own copy of the text, a selection and an input method.
class FakeView final : public EditorBuffer::View {
public:
    explicit FakeView(QString text = {}) : text(std::move(text)) {}
    QString text;
    std::vector<Range> ranges{{0, 0}};
    bool composing = false;
    int commits = 0;
    // What the input method's text does as it goes in (an edit of the buffer, as a page's).
    std::function<void()> onCommit;

    bool isComposing() const override { return composing; }
    void commitComposition() override {
        composing = false;
        ++commits;
        if (onCommit) onCommit();
    }
    struct Replaced {
        int location = 0;
        int removed = 0;
        QString inserted;
    };
    std::optional<Replaced> last;
    void replaceText(int location, int removed, const QString& inserted) override {
        text.replace(location, removed, inserted);
        last = Replaced{location, removed, inserted};
    }
    std::vector<Range> selections() const override { return ranges; }
    void setSelections(const std::vector<Range>& given) override { ranges = given; }
};

// One buffer store over a scripted file system of this computer, or of a machine.
struct StoreFixture {
    std::shared_ptr<ScriptedProjectFileSystem> local = std::make_shared<ScriptedProjectFileSystem>();
    std::shared_ptr<ScriptedProjectFileSystem> remote =
        std::make_shared<ScriptedProjectFileSystem>(MachineID::fromRawValue("box"));
    bool remoteConnected = true;
    std::shared_ptr<ManualAwaitableClock> clock = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<BufferStore> store;

    StoreFixture() {
        FileSystems systems;
        systems.local = local;
        systems.remote = [this](MachineID) -> QCoro::Task<std::shared_ptr<const ProjectFileSystem>> {
            co_return remoteConnected ? std::shared_ptr<const ProjectFileSystem>(remote) : std::shared_ptr<const ProjectFileSystem>();
        };
        store = std::make_shared<BufferStore>(systems, clock, 12);
    }
    // The coroutines still asleep on the clock wake cancelled and end before the clock goes.
    ~StoreFixture() {
        turnUntil([&] {
            const auto& open = store->buffers.get();
            return std::none_of(open.begin(), open.end(), [](const auto& entry) { return entry.second->isChecking(); });
        });
        store.reset();
        turnUntil([&] { return clock->sleepers() == 0; });
    }
    static MachineID box() { return *MachineID::fromRawValue("box"); }

    BufferStore::OpenedFile open(const std::string& path, Uuid holder = Uuid::random(), bool onMachine = false) {
        BufferStore::OpenedFile opened;
        auto store = this->store;
        const FileLocation location{onMachine ? std::optional(box()) : std::nullopt, path};
        runToEnd([store, location, holder, &opened]() -> QCoro::Task<> {
            opened = co_await store->open(location, holder, std::nullopt);
        });
        return opened;
    }
    // Opened, and its first check (when its watch starts) done.
    std::shared_ptr<EditorBuffer> openText(const std::string& path, bool onMachine = false) {
        auto opened = open(path, Uuid::random(), onMachine);
        EXPECT_EQ(opened.kind, BufferStore::OpenedFile::Kind::text)
            << (opened.error ? opened.error->underlying().value_or("") : std::string());
        if (!opened.buffer) return opened.buffer;
        const auto folder = store->watchKeyOf(opened.buffer->id());
        if (folder && store->isWatching(*folder)) {
            EXPECT_TRUE(turnUntil([&] { return store->watchStands(*folder); }));
        }
        check(opened.buffer);
        return opened.buffer;
    }
    static EditorBuffer::SaveResult save(const std::shared_ptr<EditorBuffer>& buffer, bool overwriting = false) {
        EditorBuffer::SaveResult result;
        runToEnd([buffer, overwriting, &result]() -> QCoro::Task<> { result = co_await buffer->save(overwriting, false, false); });
        return result;
    }
    // A check, joined with one already running: it ends once no check runs.
    static void check(const std::shared_ptr<EditorBuffer>& buffer) {
        runToEnd([buffer]() -> QCoro::Task<> { co_await buffer->checkDisk(); });
        ASSERT_TRUE(turnUntil([&] { return !buffer->isChecking(); }));
    }
};

}  // namespace kestrow::testing
