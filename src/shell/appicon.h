#pragma once

#include <QIcon>

namespace melvantra {

// The program's icon: sheets of text gathering into a grid, drawn at run time.
QIcon ProgramIcon();

}  // namespace melvantra
