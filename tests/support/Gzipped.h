#pragma once

#include "KestrowBase/Bytes.h"

#include <string_view>

namespace kestrow::testing {

// The text as one gzip member, as `gzip -1` on a machine writes it.
Bytes gzipped(std::string_view text);

}  // namespace kestrow::testing
