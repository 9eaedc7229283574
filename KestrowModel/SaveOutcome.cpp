/*
 * Words a save's outcome for logs, giving the loss as a number: group and attributes together are
 * 1 | 2, so "saved, losing 3".
 */
#include "KestrowModel/SaveOutcome.h"

namespace kestrow {

std::string SaveOutcome::description() const {
    switch (kind) {
    case Kind::saved:
        return loss.isEmpty() ? "saved" : "saved, losing " + std::to_string(loss.rawValue);
    case Kind::changed:
        return current ? "changed" : "gone";
    case Kind::hardLinked:
        return "hard link";
    case Kind::needsAccessListDrop:
        return "access list";
    case Kind::answerLost:
        return "unknown";
    }
    return "unknown";
}

}  // namespace kestrow
