#pragma once

namespace kestrow {

// Why every file of a machine opens read-only. This computer never has one.
enum class ReadOnlyCause {
    // None of sha256sum, shasum or openssl.
    noDigestTool,
    // The application's folder on the machine could not be made.
    noRuntimeFolder,
    // The machine's base64 cannot decode.
    noBase64Decode,
};

}  // namespace kestrow
