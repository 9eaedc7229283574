#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrow {

// A service made without a collaborator it cannot work without. Thrown where the service is made,
// so that the program fails at start and says what is missing, instead of meeting a null on the
// first use far from where it was left out.
class MissingCollaborator : public std::logic_error {
public:
    MissingCollaborator(std::string_view service, std::string_view collaborator)
        : std::logic_error(std::string(service) + " was made without " + std::string(collaborator)) {}
};

// `value` itself, when it holds something (a pointer, a function); MissingCollaborator naming the
// service and the collaborator when it does not.
template <class T>
T required(T value, std::string_view service, std::string_view collaborator) {
    if (!value) throw MissingCollaborator(service, collaborator);
    return value;
}

}  // namespace kestrow
