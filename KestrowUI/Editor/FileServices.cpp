#include "KestrowUI/Editor/FileServices.h"

#include "KestrowUI/Terminal/TerminalViewRegistry.h"

namespace kestrow {

FileServices::FileServices() : textSize(TerminalViewRegistry::defaultFontSize()) {}

}  // namespace kestrow
