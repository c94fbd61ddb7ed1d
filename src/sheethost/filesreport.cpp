/*
 * Builds a per-file report of a run, as JSON or as CSV, from a list of FileRow entries and a
 * RunSummary, and writes it to a file. Both formats take their totals from countsOf: the imported
 * count, rows summed over imported files only, and refused as the file count minus the imported
 * count. JSON strings go through jsonString, which uses utf8Sequence to check each UTF-8 sequence
 * before copying it. CSV fields go through csvField. WriteFilesReport picks JSON for a path ending
 * in ".json" in any case and CSV for every other path, and turns a failure to open, write or close
 * into a Failure.
 */
#include "sheethost/filesreport.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/failure.h"
#include "platform/unicodetext.h"

namespace melvantra::sheethost {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8Sequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // Narrowing the second byte's range rejects overlong forms and code points past U+10FFFF. For
    // example, E0 80 80 fails because 0x80 is below 0xA0.
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is checked before any byte is read, so a sequence cut off at the end of the text
    // returns 0 instead of reading past it.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    char escape[8];
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = utf8Sequence(text, at);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
            ++at;
            continue;
        }
        // A multi-byte sequence has a lead byte of at least 0xC2, so it skips these ASCII checks
        // and is copied whole by the last branch.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

// Always with a point, whatever the locale: the report is read by programs.
std::string number(double value) {
    char text[32];
    // to_chars ignores the locale. With three fixed decimals, 2.5 gives "2.500".
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return std::string(text, end.ptr);
}

std::string csvField(const std::string& text) {
    // A field with no comma, quote, CR or LF is left bare. Otherwise it is quoted with inner
    // quotes doubled, so a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

struct Counts {
    long imported = 0;
    long rows = 0;
};
Counts countsOf(const std::vector<FileRow>& files) {
    Counts counts;
    for (const FileRow& f : files) {
        if (f.imported) {
            ++counts.imported;
            counts.rows += f.rows;
        }
    }
    return counts;
}

}  // namespace

std::string FilesReportJson(const std::vector<FileRow>& files, const RunSummary& summary) {
    const Counts counts = countsOf(files);
    // A summary without an output path writes the JSON literal null there.
    std::string out = "{\n  \"summary\": {\"files\": " + std::to_string(files.size()) +
                      ", \"imported\": " + std::to_string(counts.imported) +
                      ", \"refused\": " + std::to_string(files.size() - counts.imported) +
                      ", \"rows\": " + std::to_string(counts.rows) +
                      ", \"output\": " + (summary.output ? jsonString(*summary.output) : "null") +
                      ", \"seconds\": " + number(summary.seconds) +
                      ", \"exit_status\": " + std::to_string(summary.exitStatus) +
                      "},\n  \"files\": [";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileRow& f = files[i];
        out += std::string(i == 0 ? "\n" : ",\n") + "    {\"path\": " + jsonString(f.path) +
               ", \"status\": \"" + (f.imported ? "imported" : "refused") +
               "\", \"reason\": " + jsonString(f.reason) +
               ", \"detected_as\": " + jsonString(f.detected) +
               ", \"rows\": " + std::to_string(f.rows) +
               ", \"columns\": " + std::to_string(f.columns) +
               ", \"placed_at\": " + jsonString(f.placedAt) + ", \"notes\": [";
        for (std::size_t n = 0; n < f.notes.size(); ++n) {
            out += (n == 0 ? "" : ", ") + jsonString(f.notes[n]);
        }
        out += "]}";
    }
    return out + (files.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

namespace {

// The CSV row has a single notes column, so all of a file's notes are joined with "; ".
std::string joined(const std::vector<std::string>& notes) {
    std::string all;
    for (const std::string& note : notes) {
        all += (all.empty() ? "" : "; ") + note;
    }
    return all;
}

}  // namespace

std::string FilesReportCsv(const std::vector<FileRow>& files, const RunSummary& summary) {
    const Counts counts = countsOf(files);
    std::string out = "path,status,reason,detected_as,rows,columns,placed_at,notes\r\n";
    for (const FileRow& f : files) {
        out += csvField(f.path) + "," + (f.imported ? "imported" : "refused") + "," +
               csvField(f.reason) + "," + csvField(f.detected) + "," + std::to_string(f.rows) +
               "," + std::to_string(f.columns) + "," + csvField(f.placedAt) + "," +
               csvField(joined(f.notes)) + "\r\n";
    }
    // A blank line separates the per-file rows from a one-row summary table. Both tables end lines
    // with CRLF.
    out += "\r\nfiles,imported,refused,rows,output,seconds,exit_status\r\n";
    out += std::to_string(files.size()) + "," + std::to_string(counts.imported) + "," +
           std::to_string(files.size() - counts.imported) + "," + std::to_string(counts.rows) +
           "," + csvField(summary.output.value_or("")) + "," + number(summary.seconds) + "," +
           std::to_string(summary.exitStatus) + "\r\n";
    return out;
}

bool IsReportName(const std::string& path) {
    const auto endsWith = [&](std::string_view suffix) {
        // The path must be longer than the suffix, so a path that is just ".csv" does not count as
        // a report name.
        return path.size() > suffix.size() &&
               EqualIgnoringCase(std::string_view(path).substr(path.size() - suffix.size()),
                                 suffix);
    };
    return endsWith(".json") || endsWith(".csv");
}

void WriteFilesReport(const std::string& path, const std::vector<FileRow>& files,
                      const RunSummary& summary) {
    // Only ".json" is tested, so a ".csv" path or one with no extension gets CSV.
    const bool json = path.size() >= 5 &&
                      EqualIgnoringCase(std::string_view(path).substr(path.size() - 5), ".json");
    const std::string text =
        json ? FilesReportJson(files, summary) : FilesReportCsv(files, summary);
    // Binary mode writes the CRLF line ends unchanged, and an existing file is truncated.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        throw Failure("cannot write the report " + path + ": " + std::strerror(errno),
                      error::kPermissionDenied);
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // errno is saved right after the write because fclose may overwrite it. The message uses the
    // write's errno when the write fell short, and fclose's errno otherwise.
    const int writeError = errno;
    if (std::fclose(out) != 0 || !written) {
        throw Failure(
            "cannot write the report " + path + ": " + std::strerror(written ? errno : writeError),
            error::kPermissionDenied);
    }
}

}  // namespace melvantra::sheethost
