/*
 * Parses one XML part through expat as the zip reader inflates it, passing start, end and
 * character-data events to an XmlHandler with namespace prefixes removed. The C callbacks recover
 * the handler from expat's user data.
 */
#include "readers/xmlstream.h"

#include <expat.h>

#include <memory>

#include "platform/failure.h"
#include "readers/source.h"

namespace melvantra::sheethost {
namespace {

std::string_view localName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon == nullptr ? std::string_view(name) : std::string_view(colon + 1);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    static_cast<XmlHandler*>(data)->start(localName(name), attributes);
}
void XMLCALL onEnd(void* data, const XML_Char* name) {
    static_cast<XmlHandler*>(data)->end(localName(name));
}
// Expat may split one run of text across several calls; length bounds the text, which is not
// NUL-terminated.
void XMLCALL onText(void* data, const XML_Char* text, int length) {
    static_cast<XmlHandler*>(data)->text(std::string_view(text, static_cast<std::size_t>(length)));
}

}  // namespace

void ParseXmlPart(const ZipArchive& zip, const ZipArchive::Entry& entry, XmlHandler& handler,
                  const std::string& file) {
    // The unique_ptr frees the parser on every way out, including when fail throws out of the
    // zip.read callback.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(
        XML_ParserCreate("UTF-8"), &XML_ParserFree);
    XML_SetUserData(parser.get(), &handler);
    XML_SetElementHandler(parser.get(), &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser.get(), &onText);
    // The message carries expat's current line number and error text.
    const auto fail = [&] {
        throw Refusal(file, "its part " + entry.name + " is damaged (line " +
                                std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                                XML_ErrorString(XML_GetErrorCode(parser.get())) + ")");
    };
    zip.read(entry, [&](std::string_view piece) {
        if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), 0) !=
            XML_STATUS_OK) {
            fail();
        }
    });
    // The final call with isFinal set lets expat report a part that ends inside an element.
    if (XML_Parse(parser.get(), "", 0, 1) != XML_STATUS_OK) {
        fail();
    }
}

}  // namespace melvantra::sheethost
