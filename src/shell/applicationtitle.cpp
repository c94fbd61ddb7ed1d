/*
 * Cuts once at the last space, then again while over 40 characters: "Big Data Reader" gives "Big
 * Data".
 */
#include "shell/applicationtitle.h"

namespace melvantra {

std::string ApplicationTitle(std::string name) {
    do {
        const std::size_t space = name.rfind(' ');
        if (space == std::string::npos) {
            break;
        }
        name.erase(space);
    } while (name.size() > 40);
    return name;
}

}  // namespace melvantra
