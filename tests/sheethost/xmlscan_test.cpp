/*
 * Tests XmlScanner, which is fed a part in pieces and reports start tags, end tags and text runs
 * to an XmlHandler. Recorder flattens those events into one string, so every case can be fed in
 * every piece size from one byte up to its whole length and must give the same string. Damaged
 * parts must throw a Refusal that names the file and the reason. Long runs must cost time linear
 * in their length.
 */
#include <gtest/gtest.h>

#include "readers/source.h"
#include "readers/xmlscan.h"

namespace melvantra::sheethost {
namespace {

// Every event as one line: "<name a=v>", "</name>", and text runs joined.
struct Recorder : XmlHandler {
    std::string out;
    void start(std::string_view name, const char** a) override {
        out += "<" + std::string(name);
        // Attributes come as a null-terminated array of name and value pairs, so a[i] is a name
        // and a[i + 1] is its value.
        for (int i = 0; a[i] != nullptr; i += 2) {
            out += std::string(" ") + a[i] + "=" + a[i + 1];
        }
        out += ">";
    }
    void end(std::string_view name) override { out += "</" + std::string(name) + ">"; }
    // Text is appended with no separator, so a run that the scanner reports in several events
    // reads as one.
    void text(std::string_view t) override { out += t; }
};

// The part fed in pieces of `size` bytes.
std::string scan(std::string_view part, std::size_t size) {
    Recorder recorder;
    const std::string file = "f.xlsx";  // the scanner keeps a reference
    XmlScanner scanner(recorder, file, "p.xml");
    for (std::size_t at = 0; at < part.size(); at += size) {
        // false tells the scanner more input follows. The empty feed with true then ends the part,
        // which is where anything left unfinished is refused.
        scanner.feed(part.substr(at, size), false);
    }
    scanner.feed({}, true);
    return recorder.out;
}

TEST(XmlScan, EveryConstructReadsTheSameWhereverThePiecesAreCut) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(<?xml version="1.0"?><a x="1" y='&lt;2&#x41;'>t&amp;u<b/>v</a>)",
         "<a x=1 y=<2A>t&u<b></b>v</a>"},
        {"<x:a>\n <!-- a comment with > and -- inside --><![CDATA[<raw> & ]]></x:a>",
         "<a>\n <raw> & </a>"},
        // A processing instruction ends at "?>", not at the first ">".
        {"<a><?pi one > two?>text</a>", "<a>text</a>"},
        {"<a>&#128512;&bogus;&#0;</a>", "<a>😀&bogus;\xEF\xBF\xBD</a>"},
        {"<a >  <b  k = \"v\" /></a >", "<a>  <b k=v></b></a>"},
    };
    for (const auto& [part, events] : cases) {
        for (std::size_t size = 1; size <= part.size(); ++size) {
            SCOPED_TRACE(part + " in pieces of " + std::to_string(size));
            EXPECT_EQ(scan(part, size), events);
        }
    }
}

TEST(XmlScan, ADamagedPartIsRefusedByNameAndWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "a document type declaration"},
        {"<a><b></a>", "it ends inside an element"},
        {"<a></a></b>", "an end tag without its start"},
        {"<a><b x=\"1\" <c/></a>", "a \"<\" inside a tag"},
        {"<a><b x=1/></a>", "an attribute value without quotes"},
        {"<a><!-- never closed </a>", "an unfinished comment"},
        {"<a><b", "an unfinished tag"},
        {"text<a/>", "text outside the document element"},
    };
    for (const auto& [part, why] : cases) {
        // Pieces of one byte, of three bytes, and the whole part at once.
        for (const std::size_t size : {std::size_t(1), std::size_t(3), part.size()}) {
            SCOPED_TRACE(part + " in pieces of " + std::to_string(size));
            try {
                scan(part, size);
                // Reached only if the scanner accepted the part.
                ADD_FAILURE() << "read";
            } catch (const Refusal& refusal) {
                EXPECT_EQ(refusal.path, "f.xlsx");
                EXPECT_EQ(refusal.reason, "its part p.xml is damaged (" + why + ")");
            }
        }
    }
}

// Long runs of white space, text or comment cost their length once, however the part is
// cut: a quadratic scan would take minutes here.
TEST(XmlScan, LongRunsAreReadInTimeLinearInTheirLength) {
    const std::string run(64 << 20, ' ');
    // Text inside an element, a comment, text ending in an entity, and white space outside the
    // root on both sides.
    for (const std::string& part : {"<a>" + run + "</a>", "<a><!--" + run + "--></a>",
                                    "<a>" + run + "&amp;</a>", run + "<a/>" + run}) {
        Recorder recorder;
        const std::string file = "f.xlsx";
        XmlScanner scanner(recorder, file, "p.xml");
        constexpr std::size_t kPiece = 4096;
        for (std::size_t at = 0; at < part.size(); at += kPiece) {
            scanner.feed(std::string_view(part).substr(at, kPiece), false);
        }
        scanner.feed({}, true);
        // Only bounds the output size. The real check is that the test finishes at all.
        EXPECT_LE(recorder.out.size(), part.size());
    }
}

}  // namespace
}  // namespace melvantra::sheethost
