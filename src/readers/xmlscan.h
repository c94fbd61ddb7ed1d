#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "readers/xmlstream.h"

// A fast reader for the large, plain parts of a workbook (sheet data, shared strings,
// document content): elements, attributes, text, character references, CDATA, comments and
// processing instructions, without a DTD. About ten times expat's speed on sheet data, where
// expat spends most of an import. Hands the same events to the same handlers.
namespace melvantra::sheethost {

class XmlScanner {
public:
    XmlScanner(XmlHandler& handler, const std::string& file, std::string part)
        : m_handler(handler), m_file(file), m_part(std::move(part)) {}

    // Takes the next piece of the part; `last` after the final one. Raises a Failure naming
    // the file when the part is not well-formed enough to read.
    void feed(std::string_view piece, bool last);

private:
    // Parses what it can of m_buffer from m_at; false when it needs more input.
    bool step(bool last);
    void tag(std::string_view inside);
    void text(std::string_view raw);
    [[noreturn]] void damaged(const std::string& why) const;

    XmlHandler& m_handler;
    const std::string& m_file;
    std::string m_part;
    std::string m_buffer;
    std::size_t m_at = 0;
    int m_depth = 0;
    std::string m_decoded;
    std::string m_attributeText;
    std::vector<std::size_t> m_attributeOffsets;
    std::vector<const char*> m_attributes;
};

// Where the tag that starts `rest` ("<…") ends: the offset of its ">" outside quoted
// values; npos while the rest of it has not arrived; kBrokenTag for a "<" inside it.
std::size_t FindTagEnd(std::string_view rest);
inline constexpr std::size_t kBrokenTag = std::string_view::npos - 1;

// Appends XML text with its references (&amp; &#65; &#x41; …) resolved.
void DecodeXmlText(std::string_view raw, std::string& out);

void ScanXmlPart(const ZipArchive& zip, const ZipArchive::Entry& entry, XmlHandler& handler,
                 const std::string& file);

}  // namespace melvantra::sheethost
