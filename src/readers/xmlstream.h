#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "zip/zipread.h"

// Streams one XML part of a zip archive through expat, handing elements to a handler with
// namespace prefixes stripped ("x:c" and "c" are the same element to it).
namespace melvantra::sheethost {

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) {}
};

// The value of an attribute by its local name, or nullptr.
inline const char* Attribute(const char** attributes, std::string_view name) {
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        const char* key = attributes[i];
        if (const char* colon = std::strchr(key, ':')) {
            key = colon + 1;
        }
        if (name == key) {
            return attributes[i + 1];
        }
    }
    return nullptr;
}

// Raises a Failure naming `file` when the part is not well-formed.
void ParseXmlPart(const ZipArchive& zip, const ZipArchive::Entry& entry, XmlHandler& handler,
                  const std::string& file);

}  // namespace melvantra::sheethost
