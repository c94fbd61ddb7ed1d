/*
 * Reads an XML part piece by piece as it is inflated and turns it into start, end and text events
 * for an XmlHandler. feed runs step over each piece where it lies, keeping in m_buffer only a
 * construct cut by the piece's end, which it finishes by borrowing from the start of the next
 * piece. step tells apart text, a start or end tag (offered first to the Shortcut for initials set
 * with setShortcut), and comments, CDATA, processing instructions or declarations. m_depth counts
 * open elements across all calls, so text outside the root and unbalanced tags raise a Refusal
 * naming the file and part.
 */
#include "readers/xmlscan.h"

#include <algorithm>
#include <cstring>

#include "platform/failure.h"
#include "platform/unicodetext.h"
#include "readers/source.h"

namespace melvantra::sheethost {
namespace {

// Only the four XML whitespace characters count; any other byte in text outside the document
// element refuses the part.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// How much of a new piece is borrowed to finish a construct cut by the last one's end.
constexpr std::size_t kBorrow = 1 << 16;
// Far beyond any real tag; bounds the work of looking for the end of one.
constexpr std::size_t kLongestTag = std::size_t(16) << 20;
// "&#x10FFFF;" and the named references fit.
constexpr std::size_t kLongestReference = 12;

// Drops the prefix up to the last colon, so "x:row" and "row" reach the handler as "row"; a name
// with no colon comes back whole.
std::string_view localName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

// Two passes: a quick one that trusts the first ">" when nothing before it could hide it, then a
// full scan that tracks quotes. Offset 0 is the "<" itself, so both start at 1.
std::size_t FindTagEnd(std::string_view rest) {
    // Most tags have their ">" first and their quotes in pairs before it.
    if (const void* gt = std::memchr(rest.data() + 1, '>', rest.size() - 1)) {
        const std::size_t end =
            static_cast<std::size_t>(static_cast<const char*>(gt) - rest.data());
        int doubles = 0;
        int others = 0;
        for (std::size_t i = 1; i < end; ++i) {
            doubles += rest[i] == '"';
            others += rest[i] == '\'' || rest[i] == '<';
        }
        // With no single quote or "<" before it and the double quotes paired, that ">" cannot sit
        // inside a value: for `<c r="A1" s="3">` the count is 4 and the end is returned at once.
        if (others == 0 && doubles % 2 == 0) {
            return end;
        }
    }
    // Slow path: a ">" or "<" inside quotes is skipped, so `<c a='x>y'>` ends at its last ">"; a
    // "<" outside quotes gives kBrokenTag, and running off the end means more input is needed.
    char quote = 0;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        } else if (c == '<') {
            return kBrokenTag;
        }
    }
    return std::string_view::npos;
}

// Copies the runs between "&" as they stand and resolves each reference up to its ";". An "&" with
// no ";" within 12 bytes stays a literal "&", and scanning resumes just after it.
void DecodeXmlText(std::string_view raw, std::string& out) {
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t amp = raw.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(at));
            return;
        }
        out.append(raw.substr(at, amp - at));
        const std::size_t semi = raw.find(';', amp);
        if (semi == std::string_view::npos || semi - amp > 12) {
            out += '&';
            at = amp + 1;
            continue;
        }
        const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "amp") {
            out += '&';
        } else if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name.size() >= 2 && name[0] == '#') {
            // Only a lowercase "x" marks hex: "&#x41;" gives the digits 4 and 1, cp = 0x41, and
            // "A" is appended.
            const bool hex = name[1] == 'x';
            char32_t cp = 0;
            bool ok = name.size() > (hex ? 2u : 1u);
            for (std::size_t i = hex ? 2 : 1; i < name.size() && ok; ++i) {
                const char c = name[i];
                const int digit = (c >= '0' && c <= '9')          ? c - '0'
                                  : (hex && c >= 'a' && c <= 'f') ? c - 'a' + 10
                                  : (hex && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                                  : -1;
                // ok turns false once cp has passed 0x10FFFF, so at most one more multiply follows
                // and a long digit run cannot wrap char32_t back into range; such a value ends as
                // U+FFFD.
                ok = digit >= 0 && cp < 0x110000;
                cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            }
            // An empty digit run, a bad digit, zero, a value past U+10FFFF or a surrogate becomes
            // U+FFFD instead of refusing the part: "&#xD800;" appends the replacement character.
            if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                cp = 0xFFFD;
            }
            AppendUtf8(out, cp);
        } else {
            out.append(raw.substr(amp, semi - amp + 1));  // unknown: kept as it stands
        }
        at = semi + 1;
    }
}

// Always throws, so each caller goes on past a check only when the check held.
void XmlScanner::damaged(const std::string& why) const {
    throw Refusal(m_file, "its part " + m_part + " is damaged (" + why + ")");
}

// At most kBorrow bytes of the new piece are first joined to a leftover cut construct, so
// finishing a short cut tag does not copy the whole piece.
void XmlScanner::feed(std::string_view piece, bool last) {
    if (!m_buffer.empty()) {
        // A construct cut by the last piece's end: finished with the start of this one.
        const std::size_t kept = m_buffer.size();
        const std::size_t borrowed = std::min(piece.size(), kBorrow);
        m_buffer.append(piece.substr(0, borrowed));
        std::size_t at = 0;
        // last is passed only when the borrow took the whole final piece; otherwise more of the
        // piece follows, and nothing is yet known to be unfinished.
        while (at < m_buffer.size() && step(m_buffer, at, last && borrowed == piece.size())) {
        }
        // at < kept means the cut construct did not end within the borrowed bytes, as with a
        // comment longer than kBorrow; the buffer then takes the whole piece and drain reads on
        // from there.
        if (at < kept) {
            // Still cut: the whole piece joins it, and is read from here.
            m_buffer.append(piece.substr(borrowed));
            m_buffer.erase(0, at);
            drain(last);
            return;
        }
        // Bytes of the piece already read through the buffer are skipped: with "<c r=" (5 bytes)
        // kept and the piece starting `"A1">`, the tag ends at buffer offset 10 and the piece
        // drops its first 5 bytes.
        piece.remove_prefix(at - kept);
        m_buffer.clear();
    }
    std::size_t at = 0;
    while (at < piece.size() && step(piece, at, last)) {
    }
    // Whatever step could not finish, possibly nothing, waits in m_buffer for the next piece.
    m_buffer.assign(piece.substr(at));
    if (last) {
        drain(true);
    }
}

// Erasing only after the loop keeps at valid while step reads the buffer; on the last piece a
// nonzero depth means an element was never closed.
void XmlScanner::drain(bool last) {
    std::size_t at = 0;
    while (at < m_buffer.size() && step(m_buffer, at, last)) {
    }
    m_buffer.erase(0, at);
    if (last && m_depth != 0) {
        damaged("it ends inside an element");
    }
}

// Resumes at m_searched, so a long comment or CDATA section is searched once across pieces. On a
// miss it keeps the end minus close.size()-1, so a "-->" split between pieces is still found; a
// hit resets it to 0 for the next construct.
std::size_t XmlScanner::until(std::string_view rest, std::string_view close, std::size_t from,
                              bool last, const char* what) {
    // A long comment is looked through once, not again with every piece that adds to it.
    const std::size_t end = rest.find(close, std::max(from, m_searched));
    if (end == std::string_view::npos) {
        if (last) {
            damaged(std::string("an unfinished ") + what);
        }
        m_searched = std::max(from, rest.size() - std::min(rest.size(), close.size() - 1));
        return end;
    }
    m_searched = 0;
    return end;
}

bool XmlScanner::step(std::string_view data, std::size_t& at, bool last) {
    const char* base = data.data();
    const std::size_t size = data.size();
    if (base[at] != '<') {
        // Values between tags are short: a plain loop beats a call for the first bytes.
        std::size_t near = at;
        const std::size_t stop = std::min(size, at + 32);
        while (near < stop && base[near] != '<') {
            ++near;
        }
        const void* lt = near < stop    ? base + near
                         : stop == size ? nullptr
                                        : std::memchr(base + stop, '<', size - stop);
        if (lt == nullptr && !last) {
            // Text that runs on past the piece goes now, so a long run is read once; only a
            // reference cut by the end waits for the rest of it.
            std::size_t cut = size;
            // Only the last kLongestReference bytes can hold a reference still waiting for its
            // ";": with "x &am" at the end, cut stops before "&" and those bytes wait. One run of
            // text may thus reach the handler in several calls.
            const std::size_t tail = std::max(at, size - std::min(size, kLongestReference));
            if (const std::size_t amp = data.substr(tail).rfind('&');
                amp != std::string_view::npos &&
                data.find(';', tail + amp) == std::string_view::npos) {
                cut = tail + amp;
            }
            if (cut > at) {
                text(data.substr(at, cut - at));
                at = cut;
            }
            // False even when text went out, so the caller keeps the rest from at and waits for
            // more input.
            return false;
        }
        const std::size_t end =
            lt == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(lt) - base);
        text(std::string_view(base + at, end - at));
        at = end;
        return true;
    }
    const std::string_view rest = data.substr(at);
    // A lone "<" cannot yet be told apart.
    if (rest.size() < 2) {
        if (last) {
            damaged("an unfinished tag");
        }
        return false;
    }
    // The common case, a start or end tag.
    if (rest[1] != '!' && rest[1] != '?') {
        // The shortcut gets the first try only for tags whose second byte was offered. A return of
        // 0 falls back to the general path, and open reports a start tag read without its element,
        // which must count in m_depth.
        if (m_offered[static_cast<unsigned char>(rest[1])]) {
            bool open = false;
            if (const std::size_t used = m_shortcut->element(rest, open)) {
                m_depth += open;
                at += used;
                return true;
            }
        }
        const std::size_t end = FindTagEnd(rest);
        if (end == kBrokenTag) {
            damaged("a \"<\" inside a tag");
        }
        if (end == std::string_view::npos) {
            if (last) {
                damaged("an unfinished tag");
            }
            // Without a ">" the tag waits for more input, but past kLongestTag bytes it is
            // refused, which bounds how much is searched again as the buffer grows.
            if (rest.size() > kLongestTag) {
                damaged("a tag longer than 16 MB");
            }
            return false;
        }
        tag(rest.substr(1, end - 1));
        at += end + 1;
        return true;
    }
    // Nine bytes tell "<!DOCTYPE" and "<![CDATA[" from comments and the rest; fewer wait unless
    // the part has ended.
    if (rest.size() < 9 && !last) {
        return false;  // not yet known which it is
    }
    if (rest.substr(0, 9) == "<!DOCTYPE") {
        damaged("a document type declaration");  // entities of its own are not read
    }
    const bool comment = rest.substr(0, 4) == "<!--";
    const bool cdata = rest.substr(0, 9) == "<![CDATA[";
    // Any other "<!" or "<?" construct ends at its first ">" or "?>", searched for from past its
    // opening characters.
    const std::string_view close = comment ? "-->" : cdata ? "]]>" : rest[1] == '?' ? "?>" : ">";
    const std::size_t end = until(rest, close,
                                  comment ? 4
                                  : cdata ? 9
                                          : 2,
                                  last,
                                  comment          ? "comment"
                                  : cdata          ? "CDATA section"
                                  : rest[1] == '?' ? "processing instruction"
                                                   : "declaration");
    if (end == std::string_view::npos) {
        return false;
    }
    // CDATA content goes to the handler as it stands, with no references resolved; outside every
    // element it is dropped.
    if (cdata && m_depth > 0) {
        m_handler.text(rest.substr(9, end - 9));
    }
    at += end + close.size();
    return true;
}

// Outside the root only whitespace may appear, and it is dropped. Inside, text without "&" goes to
// the handler untouched; the rest is decoded into m_decoded, reused from call to call.
void XmlScanner::text(std::string_view raw) {
    if (m_depth == 0) {
        for (const char c : raw) {
            if (!isSpace(c)) {
                damaged("text outside the document element");
            }
        }
        return;
    }
    if (raw.find('&') == std::string_view::npos) {
        m_handler.text(raw);
        return;
    }
    m_decoded.clear();
    DecodeXmlText(raw, m_decoded);
    m_handler.text(m_decoded);
}

void XmlScanner::tag(std::string_view inside) {
    if (inside.empty()) {
        damaged("an empty tag");
    }
    // End tag: trailing spaces are trimmed from the name, and depth falling below 0 means more end
    // tags than starts.
    if (inside[0] == '/') {
        std::string_view name = inside.substr(1);
        while (!name.empty() && isSpace(name.back())) {
            name.remove_suffix(1);
        }
        if (--m_depth < 0) {
            damaged("an end tag without its start");
        }
        m_handler.end(localName(name));
        return;
    }
    // A trailing "/" marks an empty element, which gets both its start and its end below.
    const bool empty = inside.back() == '/';
    if (empty) {
        inside.remove_suffix(1);
    }
    std::size_t at = 0;
    while (at < inside.size() && !isSpace(inside[at])) {
        ++at;
    }
    const std::string_view name = inside.substr(0, at);
    // Attributes: name="value" pairs, copied with a NUL after each so the handler gets the
    // same C strings expat gives.
    m_attributeText.clear();
    m_attributeOffsets.clear();
    while (true) {
        while (at < inside.size() && isSpace(inside[at])) {
            ++at;
        }
        if (at >= inside.size()) {
            break;
        }
        // The key ends at the next "=" with spaces trimmed; the value must be quoted and ends at
        // the next matching quote, so `a='x"y'` holds x"y.
        const std::size_t eq = inside.find('=', at);
        if (eq == std::string_view::npos) {
            damaged("an attribute without a value");
        }
        std::string_view key = inside.substr(at, eq - at);
        while (!key.empty() && isSpace(key.back())) {
            key.remove_suffix(1);
        }
        std::size_t open = eq + 1;
        while (open < inside.size() && isSpace(inside[open])) {
            ++open;
        }
        if (open >= inside.size() || (inside[open] != '"' && inside[open] != '\'')) {
            damaged("an attribute value without quotes");
        }
        const std::size_t close = inside.find(inside[open], open + 1);
        if (close == std::string_view::npos) {
            damaged("an attribute value that does not end");
        }
        // Offsets, not pointers, are kept while m_attributeText grows, since appending can move
        // its storage; the pointers are built once it is complete.
        m_attributeOffsets.push_back(m_attributeText.size());
        m_attributeText.append(key);
        m_attributeText += '\0';
        m_attributeOffsets.push_back(m_attributeText.size());
        DecodeXmlText(inside.substr(open + 1, close - open - 1), m_attributeText);
        m_attributeText += '\0';
        at = close + 1;
    }
    m_attributes.clear();
    for (const std::size_t offset : m_attributeOffsets) {
        m_attributes.push_back(m_attributeText.data() + offset);
    }
    // The null ends the key and value array, where Attribute's loop stops.
    m_attributes.push_back(nullptr);
    // Depth rises before start is called, and an empty element's end follows at once, so handlers
    // see the same start and end pair for `<a/>` as for `<a></a>`.
    ++m_depth;
    const std::string_view local = localName(name);
    m_handler.start(local, m_attributes.data());
    if (empty) {
        --m_depth;
        m_handler.end(local);
    }
}

// Every inflated piece is fed with last false; the final empty feed with last true reads what was
// held back and refuses a part that ends inside an element or an unfinished construct.
void ScanXmlPart(const ZipArchive& zip, const ZipArchive::Entry& entry, XmlHandler& handler,
                 const std::string& file) {
    XmlScanner scanner(handler, file, entry.name);
    zip.read(entry, [&](std::string_view piece) { scanner.feed(piece, false); });
    scanner.feed({}, true);
}

}  // namespace melvantra::sheethost
