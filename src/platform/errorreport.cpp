/*
 * Builds an error report text from a description, a location tag and a line number, followed by a
 * request to email the support address. The text is shown as an exclamation message.
 */
#include "platform/errorreport.h"

#include "platform/constants.h"

namespace melvantra {

std::string ErrorReportText(std::string_view description, std::string_view tag, int line) {
    std::string text(description);
    text += "\r\n";
    text += tag;
    text += "at line ";
    text += std::to_string(line);
    // Bare carriage returns show as line breaks in the dialog.
    text += "\r\r";
    text += "Please email screenshot of this message to ";
    text += kSupportAddress;
    return text;
}

void ShowErrorReport(Dialogs& dialogs, const Failure& failure, std::string_view tag, int line) {
    dialogs.message({ErrorReportText(failure.description, tag, line), MessageButtons::Ok,
                     MessageIcon::Exclamation, kErrorReportTitle});
}

}  // namespace melvantra
