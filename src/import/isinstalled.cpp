/*
 * Checks that the host can start an instance and, when it cannot, shows the missing-host message,
 * which ends with the support address, and returns false.
 */
#include "import/isinstalled.h"

#include <exception>

#include "platform/constants.h"

namespace melvantra {

std::string HostMissingMessage() {
    // Lines are separated by CR LF, and the doubled pairs make the blank lines between the
    // paragraphs.
    return std::string(
               "Error -214878392\r\n\r\n"
               "Excel is required to run this software. It is not installed on this "
               "computer.\r\n\r\n"
               "Please email a screenshot of this error message to ") +
           kSupportAddress + " if you have any questions.";
}

bool CheckExcelInstalled(host::Host& host, Dialogs& dialogs) {
    std::shared_ptr<host::Application> instance;
    try {
        instance = host.CreateInstance();
    } catch (const std::exception&) {
        // any failure counts as no instance
    }
    // A thrown exception and a null result both end up here as no instance, so both lead to the
    // message.
    if (instance != nullptr) {
        return true;  // let go at once, without Quit
    }
    dialogs.message({HostMissingMessage(), MessageButtons::Ok, MessageIcon::None, ""});
    return false;
}

}  // namespace melvantra
