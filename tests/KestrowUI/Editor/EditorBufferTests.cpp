#include "KestrowUI/Editor/EditorBuffer.h"

#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "tests/support/TempDir.h"

#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/UITask.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A disk of one file whose writes take a second of the manual clock each and, like the real
// file system, refuse when the file no longer holds what the write expects.
struct SlowDisk {
    ManualAwaitableClock clock;
    Bytes file = bytes("one");
    std::vector<EditorBuffer::Write> writes;
    int failing = 0;

    EditorBuffer::Writer writer() {
        return [this](const EditorBuffer::Write& write) -> QCoro::Task<SaveOutcome> {
            writes.push_back(write);
            const EditorBuffer::Write asked = write;
            co_await clock.sleep(1s);
            if (failing > 0) {
                --failing;
                throw std::runtime_error("the disk is full");
            }
            if (asked.expecting && *asked.expecting != SaveExpectation::contents(file)) {
                co_return SaveOutcome::changed(file);
            }
            file = asked.data;
            co_return SaveOutcome::saved();
        };
    }
    std::shared_ptr<EditorBuffer> buffer(std::optional<std::string> readOnly = std::nullopt) {
        return EditorBuffer::make("/project/notes.txt", file, writer(), std::move(readOnly));
    }
    // Starts a save and keeps its answer.
    static UITask save(const std::shared_ptr<EditorBuffer>& buffer, std::optional<bool>& answer) {
        auto saving = [buffer, result = &answer](std::stop_token) -> QCoro::Task<> {
            *result = co_await buffer->save(false, false);
        };
        return UITask(std::move(saving), "save in a test");
    }
    // Lets queued coroutines run for a few turns of the loop.
    static void turns() {
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }
    // One write under way finishes.
    void finishWrite() {
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(1s);
        turns();
    }
};

// A Save pressed while another runs waits for it, then writes the newer text over what the first
// one wrote: beside it, it would have expected the old bytes and been refused as a conflict.
TEST(EditorBuffer, ASecondSaveWhileOneRunsIsQueued) {
    SlowDisk disk;
    auto buffer = disk.buffer();
    buffer->setText("two");
    EXPECT_TRUE(buffer->isDirty.get());
    std::optional<bool> first;
    std::optional<bool> second;
    UITask one = disk.save(buffer, first);
    buffer->setText("three");
    UITask two = disk.save(buffer, second);
    SlowDisk::turns();
    ASSERT_EQ(disk.writes.size(), 1u) << "the second save does not start beside the first";
    EXPECT_TRUE(buffer->isSaving());

    disk.finishWrite();
    EXPECT_EQ(first, true);
    EXPECT_FALSE(second.has_value());
    EXPECT_TRUE(buffer->isDirty.get()) << "the text changed after the first save began";
    ASSERT_EQ(disk.writes.size(), 2u);
    EXPECT_EQ(disk.writes[1].data, bytes("three"));
    EXPECT_EQ(disk.writes[1].expecting, SaveExpectation::contents(bytes("two")));

    disk.finishWrite();
    EXPECT_EQ(second, true);
    EXPECT_EQ(disk.file, bytes("three"));
    EXPECT_FALSE(buffer->isDirty.get());
    EXPECT_FALSE(buffer->isSaving());
}

// A save that fails still lets the one queued behind it go; a change on disk by someone else is
// refused and leaves the buffer dirty; a read-only buffer writes nothing.
TEST(EditorBuffer, FailuresAndRefusalsLeaveTheQueueGoing) {
    SlowDisk disk;
    auto buffer = disk.buffer();
    buffer->setText("two");
    disk.failing = 1;
    std::optional<bool> first;
    std::optional<bool> second;
    UITask one = disk.save(buffer, first);
    UITask two = disk.save(buffer, second);
    disk.finishWrite();
    EXPECT_EQ(first, false);
    disk.finishWrite();
    EXPECT_EQ(second, true);
    EXPECT_EQ(disk.file, bytes("two"));

    disk.file = bytes("changed elsewhere");
    buffer->setText("mine");
    std::optional<bool> third;
    UITask three = disk.save(buffer, third);
    disk.finishWrite();
    EXPECT_EQ(third, false);
    EXPECT_TRUE(buffer->isDirty.get());
    EXPECT_EQ(disk.file, bytes("changed elsewhere"));

    auto readOnly = disk.buffer("the file belongs to the agent");
    readOnly->setText("edited");
    std::optional<bool> refused;
    UITask four = disk.save(readOnly, refused);
    SlowDisk::turns();
    EXPECT_EQ(refused, false);
    EXPECT_EQ(disk.writes.size(), 3u);
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::filesystem::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Through this computer's file system: two saves in a row both land, in order; a file changed by
// someone else is left alone unless the save overwrites it.
TEST(EditorBuffer, SavesThroughTheFileSystem) {
    testing::TempDir folder;
    const auto file = folder.path() / "notes.txt";
    put(file, "one");
    auto files = std::make_shared<LocalProjectFileSystem>(
        [](const std::filesystem::path&, bool) { return ProjectFileListing{}; }, nullptr,
        std::vector<std::filesystem::path>{}, folder.path());
    auto buffer = EditorBuffer::make(file.string(), bytes("one"), EditorBuffer::writerThrough(files));
    buffer->setText("two");
    std::optional<bool> first;
    std::optional<bool> second;
    UITask one = SlowDisk::save(buffer, first);
    buffer->setText("three");
    UITask two = SlowDisk::save(buffer, second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, 10000));
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    EXPECT_EQ(contentsOf(file), "three");

    put(file, "theirs");
    buffer->setText("mine");
    std::optional<bool> refused;
    UITask three = SlowDisk::save(buffer, refused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.has_value(); }, 10000));
    EXPECT_EQ(refused, false);
    EXPECT_EQ(contentsOf(file), "theirs");

    std::optional<bool> overwritten;
    auto overwriting = [buffer, result = &overwritten](std::stop_token) -> QCoro::Task<> {
        *result = co_await buffer->save(true, false);
    };
    UITask four(std::move(overwriting), "overwrite in a test");
    ASSERT_TRUE(QTest::qWaitFor([&] { return overwritten.has_value(); }, 10000));
    EXPECT_EQ(overwritten, true);
    EXPECT_EQ(contentsOf(file), "mine");
    EXPECT_FALSE(buffer->isDirty.get());
}

}  // namespace
}  // namespace kestrow
