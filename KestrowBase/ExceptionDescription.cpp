/*
 * Gets an exception's text by throwing it again and letting the handlers sort it by type, with a
 * fixed sentence for types they don't know.
 */
#include "KestrowBase/ExceptionDescription.h"

#include "KestrowBase/Task.h"

namespace kestrow {

std::string descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (const CancellationError& cancellation) {
        return cancellation.what();
    } catch (...) {
        return "an exception that is no std::exception";
    }
}

}  // namespace kestrow
