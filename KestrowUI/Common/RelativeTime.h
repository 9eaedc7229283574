#pragma once

#include "KestrowBase/Time.h"

#include <string>

namespace kestrow {

// How long ago something happened, in abbreviated units ("5 min. ago", "3 days ago"); the one
// wording every row uses. The row itself says "now" for under a minute.
namespace RelativeTime {
std::string ago(Date date, Date now);
// The age of a reading: "just now" under a minute, then "{n} min ago", "{n} h ago", "{n} d ago".
std::string age(Date date, Date now);
}

}  // namespace kestrow
