#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/RemoteFolderAnswer.h"
#include "KestrowModel/RemoteScript.h"

#include <exception>
#include <string>

namespace kestrow {

// Whether a path names a folder on a machine that can be entered, and its working path there:
// one short script ("~" and "~/…" taken from the home folder, nothing else expanded) answering
// "yes<TAB>path", "no", or "unknown<TAB>reason" on one line.
namespace RemoteFolderQuestion {

RemoteScript script(const std::string& path);
// `machineName` words an answer of no known form.
RemoteFolderAnswer answer(const Bytes& output, const std::string& machineName);

// The reason a failed remote run gives the person: the error's own words, "not connected", or
// for a time-out "no answer within <n> s".
std::string reasonOf(const std::exception& error);

}  // namespace RemoteFolderQuestion

}  // namespace kestrow
