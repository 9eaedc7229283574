#pragma once

#include <exception>
#include <string>

namespace kestrow {

// The error of every project file operation, on this computer or on a machine. The first five
// cases carry a text, the other five none. Equal when case and text are equal.
//
// what() is the lower-case clause that a sentence for the user takes in: the carried text for
// the cases that carry one, a fixed clause for the others.
class ProjectFileError : public std::exception {
public:
    enum class Kind {
        // The machine is not connected (the text names it).
        notConnected,
        // The machine did not answer.
        noAnswer,
        // The operation failed; the text is the reason (a system error text or a fixed clause).
        failed,
        // The machine's files open read-only; the text says why.
        readOnly,
        // The operation is not done here; the text is shown as it stands.
        refused,
        notRegularFile,
        // The path lies in an agent's own data, which the application never changes.
        protectedData,
        // There is already an entry of that name.
        exists,
        // What arrived was not what was sent.
        corrupt,
        // The machine has too many open terminals for its files to be read.
        tooManyChannels,
    };

    static ProjectFileError notConnected(std::string machine) { return {Kind::notConnected, std::move(machine)}; }
    static ProjectFileError noAnswer(std::string machine) { return {Kind::noAnswer, std::move(machine)}; }
    static ProjectFileError failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
    static ProjectFileError readOnly(std::string reason) { return {Kind::readOnly, std::move(reason)}; }
    static ProjectFileError refused(std::string text) { return {Kind::refused, std::move(text)}; }
    static ProjectFileError notRegularFile() { return {Kind::notRegularFile, {}}; }
    static ProjectFileError protectedData() { return {Kind::protectedData, {}}; }
    static ProjectFileError exists() { return {Kind::exists, {}}; }
    static ProjectFileError corrupt() { return {Kind::corrupt, {}}; }
    static ProjectFileError tooManyChannels() { return {Kind::tooManyChannels, {}}; }

    Kind kind() const { return kind_; }
    // The carried text; empty for the cases without one.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ProjectFileError& other) const { return kind_ == other.kind_ && text_ == other.text_; }

private:
    ProjectFileError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace kestrow
