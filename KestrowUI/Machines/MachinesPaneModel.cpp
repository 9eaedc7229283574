/*
 * Decides what is selected in the pane and carries out removals. askToRemove() surveys the machine
 * in the background and stores the question in removing; confirmRemoval() takes that question out,
 * runs the removal, and then records a failure or moves the selection. Both hold a weak pointer
 * across their await and stop quietly if the model is gone by then.
 */
#include "KestrowUI/Machines/MachinesPaneModel.h"

#include "KestrowCore/Remote/MachineService.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow {


std::shared_ptr<MachinesPaneModel> MachinesPaneModel::make(std::shared_ptr<MachinesModel> machines, Words words) {
    return std::shared_ptr<MachinesPaneModel>(new MachinesPaneModel(std::move(machines), std::move(words)));
}

MachinesPaneModel::MachinesPaneModel(std::shared_ptr<MachinesModel> model, Words words)
    : machines(std::move(model)), words_(std::move(words)) {}

bool MachinesPaneModel::canChange() const { return machines && machines->service; }

void MachinesPaneModel::shown() {
    machines->start();
    if (selection.get()) return;
    const auto& listed = machines->statusList.get();
    if (!listed.empty()) selection.set(listed.front().id());
}

QCoro::Task<> MachinesPaneModel::askToRemove(MachineID machine) {
    const auto status = machines->status(machine);
    if (!status || !machines->service) co_return;
    std::weak_ptr<MachinesPaneModel> weak = weak_from_this();
    auto surveying = [service = machines->service, machine] { return service->removal(machine); };
    const MachineRemoval survey = co_await inBackground(surveying);
    auto self = weak.lock();
    if (!self) co_return;
    const std::string& name = status->machine.name;
    auto dialog = MachineWording::removalDialog(name, survey, self->words_.sessionName, self->words_.runningPhrase);
    if (self->machines->unsavedFileCount) {
        // With 2 unsaved files the sentence about them goes in front of the dialog's message; with
        // 0 the message stays as worded.
        if (const int unsaved = self->machines->unsavedFileCount(machine); unsaved >= 1) {
            dialog.message = MachineWording::unsavedFilesClose(unsaved, name) + " " + dialog.message;
        }
    }
    self->removing.set(Removing{machine, std::move(dialog), !survey.running.empty()});
}

QCoro::Task<> MachinesPaneModel::confirmRemoval() {
    const auto asked = removing.get();
    // Cleared before the await, so a second call finds no question and does nothing.
    removing.set(std::nullopt);
    if (!asked) co_return;
    const auto status = machines->status(asked->machine);
    // Copied now because the machine may have left the status list by the time a failure needs its
    // name.
    const std::string name = status ? status->machine.name : std::string("The computer");
    std::weak_ptr<MachinesPaneModel> weak = weak_from_this();
    auto model = machines;
    std::optional<std::string> failure;
    try {
        co_await model->remove(asked->machine, asked->stoppingSessions);
    } catch (const CancellationError&) {
        // A cancelled removal records no failure and leaves the selection alone.
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (failure) {
        self->removeFailure.set(RemoveFailure{Uuid::random(), name, *failure});
        co_return;
    }
    // A selection changed during the removal is kept. Otherwise, with A, B and C listed and B
    // removed, A is selected; with no other machine the selection becomes empty.
    if (self->selection.get() == asked->machine) {
        std::optional<MachineID> next;
        for (const auto& listed : model->statusList.get()) {
            if (listed.id() != asked->machine) {
                next = listed.id();
                break;
            }
        }
        self->selection.set(next);
    }
}

}  // namespace kestrow
