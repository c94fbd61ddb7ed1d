#include "writers/csvsave.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cells/celltext.h"
#include "cells/numberformat.h"
#include "cells/rowwalker.h"
#include "platform/tempbeside.h"
#include "platform/unicodetext.h"

namespace melvantra::sheethost {
namespace {

void appendCsvField(std::string& out, std::string_view field) {
    std::string fixed;
    if (!IsValidUtf8(field)) {
        fixed = FromCp1252(field);  // the file is UTF-8 whatever a cell holds
        field = fixed;
    }
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

}  // namespace

void SaveCsv(const SheetCells& cells, const std::string& path, const SaveProgress& progress,
             bool bom) {
    SaveCsv(std::vector<CsvPart>{{&cells, 0}}, path, progress, bom);
}

void SaveCsv(const std::vector<CsvPart>& parts, const std::string& path,
             const SaveProgress& progress, bool bom) {
    TempBeside temp(path);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.path().c_str(), "wb"), &std::fclose);
    if (!file) {
        SaveFailed(path, std::strerror(errno));
    }
    if (bom && std::fwrite("\xEF\xBB\xBF", 1, 3, file.get()) != 3) {
        SaveFailed(path, std::strerror(errno));
    }
    long total = 0;
    for (const CsvPart& part : parts) {
        total += RowWalker(*part.cells).rows();
    }
    long done = 0;
    std::string line;
    for (const CsvPart& part : parts) {
        RowWalker walker(*part.cells);
        for (long r = 0; r < walker.rows(); ++r, ++done) {
            line.clear();
            long written = 0;
            walker.row(r, [&](long column, const CellStore& s, long sr, long sc) {
                const CellType type = s.type(sr, sc);
                if (type == CellType::Empty) {
                    return;
                }
                line.append(static_cast<std::size_t>(column - written), ',');
                written = column;
                if (type == CellType::Number && s.format(sr, sc) == 0) {
                    line += GeneralText(s.number(sr, sc));
                } else if (type == CellType::Text) {
                    appendCsvField(line, s.text(sr, sc));
                } else {
                    appendCsvField(line, CellForCsv(s, sr, sc));
                }
            });
            if (r < part.skipRows) {
                continue;
            }
            line += "\r\n";
            if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) {
                SaveFailed(path, std::strerror(errno));
            }
            if (progress && (done & 0x3FFF) == 0x3FFF) {
                progress(static_cast<double>(done) / static_cast<double>(total));
            }
        }
    }
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
        SaveFailed(path, std::strerror(errno));
    }
    if (std::fclose(file.release()) != 0) {
        SaveFailed(path, std::strerror(errno));
    }
    temp.commit();
    if (progress) {
        progress(1.0);
    }
}

}  // namespace melvantra::sheethost
