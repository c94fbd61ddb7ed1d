#pragma once

#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "platform/failure.h"

namespace melvantra {

inline constexpr char kErrorReportTitle[] = "Application Error";

std::string ErrorReportText(std::string_view description, std::string_view tag, int line);

// Shows the one error report and returns when the user has closed it.
void ShowErrorReport(Dialogs& dialogs, const Failure& failure, std::string_view tag, int line);

}  // namespace melvantra
