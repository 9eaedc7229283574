#include "KestrowCore/Remote/RemoteCommands.h"

namespace kestrow {

CommandResult RemoteCommands::run(const Command& command) {
    const RemoteScript script = RemoteScript::running(command, RemoteToken::make("KESTROW_"));
    const RemoteRunResult result = remote_->run(script, command.timeout, command.outputLimit);
    return CommandResult{result.exitStatus, result.output, bytesOf(result.errorText), result.isTruncated, std::nullopt,
                         std::nullopt};
}

}  // namespace kestrow
