#pragma once

namespace kestrow {

class AppModel;

// The window model's ties to the computers its sessions run on, made once with the model.
namespace AppModelMachines {

// The files panel's copies of a machine's path post a note in the window's status bar.
void wireFilesNotes(AppModel& model);
// The runner tells the window when a machine's server has answered.
void followAnswers(AppModel& model);

}  // namespace AppModelMachines

}  // namespace kestrow
