#pragma once

#include "KestrowCore/Remote/WatchChannelScript.h"

#include <string>
#include <string_view>

namespace kestrow::WatchChannelScriptText {

// The text as one single-quoted shell word.
std::string quoted(std::string_view text);

// The functions generated from the parameters, each a block of lines ending in "}".
std::string smallPatterns(const WatchChannelScript::Parameters& parameters);
std::string rootPatterns(const WatchChannelScript::Parameters& parameters);
std::string fullPatterns(const WatchChannelScript::Parameters& parameters);
std::string transcriptOf(int depth);
// ks_transcript_folders: the folders transcripts lie in, one line each, "time path".
std::string transcriptFolders(const WatchChannelScript::Parameters& parameters);
std::string listFiles(const WatchChannelScript::Parameters& parameters);
std::string listDirs(const WatchChannelScript::Parameters& parameters);
// The command that looks at every watched path once, in argument order.
std::string watchedStat(const WatchChannelScript::Parameters& parameters);

// The fixed shell program: helpers, the sections and the tick loop. `KS_STAT_WATCHED` stands
// for the watched-stat command.
std::string mainProgram();
// The shell functions of the watched folders and files sections.
std::string watchedSections();
// The shell functions of the agent and open-file sections.
std::string processSections();
// The lines after the program that choose the awk and start the pipeline.
std::string startLines();

// The awk program that turns each tick's snapshot into change records.
std::string_view diffProgram();
// The awk program that finds agent processes in the proc file system.
std::string_view agentProgram();

}  // namespace kestrow::WatchChannelScriptText
