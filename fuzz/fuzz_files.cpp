// What a window's files workspace reads from outside: its saved state (the "files" member of a
// stored window state) and the file names it pastes as mentions into an agent's prompt.
// Properties: a saved state that reads writes back as JSON that reads as the same state; a
// mention either is refused or holds no control character that would act in the prompt.

#include "KestrowUI/Files/FileMention.h"
#include "KestrowUI/Files/WorkspaceSavedState.h"
#include "fuzz/FuzzInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace kestrow;

namespace {

void savedState(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return;
    const auto state = WorkspaceSavedState::fromJson(json);
    if (!state) return;
    if (WorkspaceSavedState::fromJson(state->toJson()) != state) std::abort();
}

void mention(std::string_view text) {
    const std::string path(text);
    for (ProviderID provider : allProviderIDs) {
        for (const auto& written : {FileMention::text({"/w/" + path}, provider, "/w"),
                                    FileMention::text({FileMention::MachineFile{"/w/" + path, std::nullopt}}, provider, "/w")}) {
            if (!written) continue;
            for (unsigned char c : *written) {
                if (c < 0x20 || c == 0x7F) std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzzing::chosenInput(data, size, 2);
    if (input.choice == 0) {
        savedState(input.contents);
    } else {
        mention(input.contents);
    }
    return 0;
}
