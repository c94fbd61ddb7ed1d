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
    // A fast way through a part's commonest elements, for parts made of millions of them:
    // given the rest of the part from a start tag, it reads the whole element, or only its
    // start tag and sets `open`, and returns how much it read; or returns 0 to leave it to
    // the scanner (anything unusual, or an element cut by the piece's end).
    class Shortcut {
    public:
        virtual ~Shortcut() = default;
        virtual std::size_t element(std::string_view rest, bool& open) = 0;
    };

    XmlScanner(XmlHandler& handler, const std::string& file, std::string part)
        : m_handler(handler), m_file(file), m_part(std::move(part)) {}

    // Start tags whose name begins with one of `initials` ("cr") go to `shortcut` first.
    void setShortcut(std::string_view initials, Shortcut& shortcut) {
        for (const char c : initials) {
            m_offered[static_cast<unsigned char>(c)] = true;
        }
        m_shortcut = &shortcut;
    }

    // Takes the next piece of the part; `last` after the final one. Raises a Refusal naming
    // the file when the part is not well-formed enough to read.
    void feed(std::string_view piece, bool last);

private:
    // Reads what it can of `data` from `at`; false when what starts there needs more input.
    bool step(std::string_view data, std::size_t& at, bool last);
    // Runs step over m_buffer and drops what was read.
    void drain(bool last);
    std::size_t until(std::string_view rest, std::string_view close, std::size_t from, bool last,
                      const char* what);
    void tag(std::string_view inside);
    void text(std::string_view raw);
    [[noreturn]] void damaged(const std::string& why) const;

    XmlHandler& m_handler;
    const std::string& m_file;
    std::string m_part;
    bool m_offered[256] = {};
    Shortcut* m_shortcut = nullptr;
    // Only a construct cut by a piece's end waits here; the rest is read where it lies.
    std::string m_buffer;
    // How far into a long comment, CDATA section or declaration its end has been looked for.
    std::size_t m_searched = 0;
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
