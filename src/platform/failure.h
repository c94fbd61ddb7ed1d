#pragma once

#include <stdexcept>
#include <string>

namespace melvantra {

// Error numbers the program tests or reports.
namespace error {
inline constexpr int kInvalidCall = 5;  // any other exception a step lets out
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kSubscriptOutOfRange = 9;  // no such sheet or workbook
inline constexpr int kTypeMismatch = 13;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kObjectNotSet = 91;
inline constexpr int kObjectRequired = 424;
inline constexpr int kInvalidPicture = 481;
inline constexpr int kHostRefused = 1004;
// The host refused a paste whose block would run past the sheet's grid.
inline constexpr int kPasteDoesNotFit = 1005;
inline constexpr int kDialogBufferTooSmall = 20476;
}  // namespace error

// What a failing operation of the platform, the host or a conversion raises.
struct Failure : std::runtime_error {
    Failure(std::string text, int errorNumber)
        : std::runtime_error(text), description(std::move(text)), number(errorNumber) {}
    std::string description;
    int number;
};

// Thrown by a yield once the main window has been closed: it unwinds whatever command was
// running, past every step runner, so the program ends at once. Deliberately not a
// std::exception, so no handler of failures catches it.
struct ProgramEnding {};

}  // namespace melvantra
