#pragma once

#include <string>

namespace melvantra {

// The product name cut before its last space, and again while longer than 40 characters.
// A name without a space is kept whole.
std::string ApplicationTitle(std::string name);

}  // namespace melvantra
