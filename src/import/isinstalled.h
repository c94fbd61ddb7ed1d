#pragma once

#include <string>

#include "import/host.h"
#include "platform/dialogs.h"

namespace melvantra {

// Makes sure a host instance can be had. When none can, shows the message and returns false:
// the program must then end at once.
bool CheckExcelInstalled(host::Host& host, Dialogs& dialogs);

std::string HostMissingMessage();

}  // namespace melvantra
