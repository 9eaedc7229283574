#pragma once

#include "KestrowCore/Tmux/TmuxServer.h"
#include "tests/support/PrivateTmuxServer.h"
#include "KestrowModel/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow::testing {

// A small shell script file, executable, for a fake program.
std::filesystem::path writeScript(const TempDir& folder, const std::string& name, const std::string& body);

}  // namespace kestrow::testing
