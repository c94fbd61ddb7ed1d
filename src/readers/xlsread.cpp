#include "readers/xlsread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "cells/numberformat.h"
#include "platform/failure.h"
#include "platform/ticker.h"
#include "platform/unicodetext.h"
#include "readers/compoundfile.h"
#include "readers/sheetbuilder.h"
#include "readers/source.h"

namespace melvantra::sheethost {
namespace {

// Record types of the BIFF8 stream.
enum : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kArray = 0x0221,
    kTable = 0x0236,
    kSharedFormula = 0x04BC,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
};

[[noreturn]] void refuse(const std::string& file, const std::string& why) {
    throw Refusal(file, why);
}

[[noreturn]] void damaged(const std::string& file, const std::string& why) {
    refuse(file, "it is a damaged .xls workbook (" + why + ")");
}

std::uint16_t u16(std::string_view data, std::size_t at) {
    std::uint16_t v = 0;
    if (at + 2 <= data.size()) {
        std::memcpy(&v, data.data() + at, 2);
    }
    return v;
}

std::uint32_t u32(std::string_view data, std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= data.size()) {
        std::memcpy(&v, data.data() + at, 4);
    }
    return v;
}

double f64(std::string_view data, std::size_t at) {
    double v = 0;
    if (at + 8 <= data.size()) {
        std::memcpy(&v, data.data() + at, 8);
    }
    return v;
}

// A number packed into 32 bits: a shortened double or a 30-bit integer, either of them
// possibly divided by 100.
double rkValue(std::uint32_t rk) {
    double value;
    if (rk & 2) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = std::uint64_t(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, 8);
    }
    return (rk & 1) ? value / 100 : value;
}

std::string errorText(std::uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        default:
            return "#N/A";
    }
}

// Characters stored one byte each (Latin-1) or as UTF-16LE, the flag telling which.
void appendCharacters(std::string& out, std::string_view data, std::size_t count, bool wide) {
    if (!wide) {
        for (std::size_t i = 0; i < count && i < data.size(); ++i) {
            AppendUtf8(out, static_cast<unsigned char>(data[i]));
        }
        return;
    }
    for (std::size_t i = 0; i < count && 2 * i + 1 < data.size(); ++i) {
        char32_t unit = u16(data, 2 * i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && 2 * i + 3 < data.size()) {
            const char32_t low = u16(data, 2 * i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
}

// A string with a 16-bit (or 8-bit) count, a flags byte and its characters, within one
// record; rich-text runs and phonetic data after it are skipped.
std::string unicodeString(std::string_view data, std::size_t at, bool shortCount) {
    if (at + (shortCount ? 1 : 2) >= data.size()) {
        return {};
    }
    const std::size_t count = shortCount ? static_cast<unsigned char>(data[at]) : u16(data, at);
    at += shortCount ? 1 : 2;
    if (at >= data.size()) {
        return {};
    }
    const auto flags = static_cast<unsigned char>(data[at++]);
    if (flags & 0x08) {
        at += 2;  // run count
    }
    if (flags & 0x04) {
        at += 4;  // phonetic size
    }
    std::string out;
    if (at < data.size()) {
        appendCharacters(out, data.substr(at), count, flags & 0x01);
    }
    return out;
}

struct Record {
    std::uint16_t type = 0;
    std::string_view data;
};

// Walks the records of the workbook stream.
class Records {
public:
    Records(std::string_view stream, const std::string& file) : m_stream(stream), m_file(file) {}
    bool next(Record& record) {
        if (m_at + 4 > m_stream.size()) {
            return false;
        }
        record.type = u16(m_stream, m_at);
        const std::size_t size = u16(m_stream, m_at + 2);
        if (m_at + 4 + size > m_stream.size()) {
            damaged(m_file, "a record runs past the end of the stream");
        }
        record.data = m_stream.substr(m_at + 4, size);
        m_at += 4 + size;
        return true;
    }
    // The data of the CONTINUE records that follow, each a segment of its own.
    std::vector<std::string_view> continuations() {
        std::vector<std::string_view> segments;
        Record record;
        while (m_at + 4 <= m_stream.size() && u16(m_stream, m_at) == kContinue && next(record)) {
            segments.push_back(record.data);
        }
        return segments;
    }
    void seek(std::size_t at) { m_at = at; }
    std::size_t size() const { return m_stream.size(); }

private:
    std::string_view m_stream;
    const std::string& m_file;
    std::size_t m_at = 0;
};

// The shared strings: SST and its CONTINUE records, where a string's characters may break
// off at a record's end and go on after a fresh flags byte.
std::vector<std::string> sharedStrings(std::vector<std::string_view> segments,
                                       const std::string& file, Ticker& tick) {
    std::size_t segment = 0;
    std::size_t at = 8;
    const auto left = [&] {
        return segments[segment].size() - std::min(at, segments[segment].size());
    };
    // Moves on to the next segment when this one is used up.
    const auto ensure = [&](std::size_t bytes) {
        while (left() == 0 && segment + 1 < segments.size()) {
            ++segment;
            at = 0;
        }
        if (left() < bytes) {
            damaged(file, "a shared string runs past its record");
        }
    };
    const auto skip = [&](std::uint64_t bytes) {
        while (bytes > 0) {
            ensure(1);
            const std::size_t step =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes, left()));
            at += step;
            bytes -= step;
        }
    };
    const std::uint32_t unique = u32(segments[0], 4);
    std::vector<std::string> strings;
    strings.reserve(std::min<std::uint32_t>(unique, 1 << 20));
    for (std::uint32_t i = 0; i < unique; ++i) {
        if (segment + 1 == segments.size() && left() == 0) {
            break;  // fewer strings than counted: the rest are missing, not invented
        }
        ensure(3);
        std::size_t count = u16(segments[segment], at);
        auto flags = static_cast<unsigned char>(segments[segment][at + 2]);
        at += 3;
        std::uint32_t runs = 0;
        std::uint32_t phonetic = 0;
        if (flags & 0x08) {
            ensure(2);
            runs = u16(segments[segment], at);
            at += 2;
        }
        if (flags & 0x04) {
            ensure(4);
            phonetic = u32(segments[segment], at);
            at += 4;
        }
        // Its UTF-16 units gathered first: a character outside the BMP may be cut between
        // its two units at a record's end.
        std::string units;
        const std::size_t length = count;
        while (count > 0) {
            if (left() == 0) {
                ensure(1);  // the next segment begins with the flags of the rest
                flags = static_cast<unsigned char>(segments[segment][at++]);
            }
            const std::size_t width = (flags & 0x01) ? 2 : 1;
            const std::size_t here = std::min(count, left() / width);
            if (here == 0) {
                damaged(file, "a shared string is cut inside a character");
            }
            const std::string_view piece = segments[segment].substr(at, here * width);
            if (width == 2) {
                units.append(piece);
            } else {
                for (const char c : piece) {
                    units += c;
                    units += '\0';
                }
            }
            at += here * width;
            count -= here;
        }
        skip(std::uint64_t(runs) * 4 + phonetic);
        std::string text;
        appendCharacters(text, units, length, true);
        strings.push_back(std::move(text));
        if ((i & 0xFFF) == 0) {
            tick();
        }
    }
    return strings;
}

struct Globals {
    struct Sheet {
        std::string name;
        std::uint32_t offset = 0;
        bool hidden = false;
    };
    std::vector<Sheet> sheets;
    std::vector<std::string> strings;
    std::vector<std::uint16_t> xfFormat;  // the number format of each cell style
    std::map<std::uint16_t, std::string> formats;
    bool date1904 = false;

    std::string formatCode(std::uint16_t xf) const {
        if (xf >= xfFormat.size()) {
            return "General";
        }
        const auto it = formats.find(xfFormat[xf]);
        return it != formats.end() ? PlainFormatCode(it->second) : BuiltInFormatCode(xfFormat[xf]);
    }
};

Globals readGlobals(Records& records, const std::string& file, Ticker& tick) {
    Record record;
    if (!records.next(record) || record.type != kBof) {
        damaged(file, "no start record");
    }
    if (u16(record.data, 0) != 0x0600) {
        refuse(file, "it is an .xls workbook from before Excel 97, which is not read");
    }
    Globals globals;
    while (records.next(record) && record.type != kEof) {
        switch (record.type) {
            case kFilePass:
                refuse(file, "it is encrypted");
            case kDateMode:
                globals.date1904 = u16(record.data, 0) == 1;
                break;
            case kBoundSheet:
                // Worksheets only: charts, macro sheets and modules hold no cells.
                if (record.data.size() > 7 && record.data[5] == 0) {
                    globals.sheets.push_back({unicodeString(record.data, 6, true),
                                              u32(record.data, 0), (record.data[4] & 3) != 0});
                }
                break;
            case kXf:
                globals.xfFormat.push_back(u16(record.data, 2));
                break;
            case kFormat:
                globals.formats[u16(record.data, 0)] = unicodeString(record.data, 2, false);
                break;
            case kSst: {
                std::vector<std::string_view> segments{record.data};
                for (const std::string_view more : records.continuations()) {
                    segments.push_back(more);
                }
                if (record.data.size() < 8) {
                    damaged(file, "a short table of shared strings");
                }
                globals.strings = sharedStrings(std::move(segments), file, tick);
                break;
            }
            default:
                break;
        }
    }
    return globals;
}

// One cell of a sheet as read, before it is placed.
struct Cell {
    std::uint32_t row;
    std::uint16_t column;
    CellType type;
    std::uint16_t xf;
    double number;
    std::uint32_t text;  // into the sheet's texts
};

void readSheet(Records& records, const Globals::Sheet& entry, const Globals& globals,
               const std::string& file, const GridSize& grid, Ticker& tick,
               std::vector<OpenedSheet>& sheets) {
    std::vector<Cell> cells;
    std::vector<std::string> texts;
    const auto text = [&](std::string value) {
        texts.push_back(std::move(value));
        return static_cast<std::uint32_t>(texts.size() - 1);
    };
    Record record;
    records.seek(entry.offset);
    if (!records.next(record) || record.type != kBof) {
        damaged(file, "the sheet \"" + entry.name + "\" does not start where it should");
    }
    // A formula whose text result follows in a STRING record (shared and array formula
    // records may come between).
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t pendingText = kNone;
    std::size_t count = 0;
    while (records.next(record) && record.type != kEof) {
        if ((++count & 0x3FFF) == 0) {
            tick();
        }
        const std::string_view d = record.data;
        const auto at = [&](CellType type, double number = 0, std::uint32_t t = 0) {
            cells.push_back({u16(d, 0), u16(d, 2), type, u16(d, 4), number, t});
        };
        if (record.type == kBof) {
            // An embedded chart's own substream: skipped to its end.
            while (records.next(record) && record.type != kEof) {
            }
            continue;
        }
        if (record.type != kString && record.type != kSharedFormula && record.type != kArray &&
            record.type != kTable) {
            pendingText = kNone;
        }
        switch (record.type) {
            case kNumber:
                if (d.size() >= 14) {
                    at(CellType::Number, f64(d, 6));
                }
                break;
            case kRk:
                if (d.size() >= 10) {
                    at(CellType::Number, rkValue(u32(d, 6)));
                }
                break;
            case kMulRk: {
                // Row, first column, then six bytes a cell (style and value), last column.
                const std::uint16_t row = u16(d, 0);
                const std::uint16_t first = u16(d, 2);
                const std::size_t n = d.size() >= 6 ? (d.size() - 6) / 6 : 0;
                for (std::size_t k = 0; k < n; ++k) {
                    cells.push_back({row, static_cast<std::uint16_t>(first + k), CellType::Number,
                                     u16(d, 4 + k * 6), rkValue(u32(d, 6 + k * 6)), 0});
                }
                break;
            }
            case kLabelSst: {
                const std::uint32_t index = u32(d, 6);
                if (d.size() < 10 || index >= globals.strings.size()) {
                    damaged(file, "a shared string that does not exist");
                }
                at(CellType::Text, 0, text(globals.strings[index]));
                break;
            }
            case kLabel:
            case kRString:
                if (d.size() >= 9) {
                    at(CellType::Text, 0, text(unicodeString(d, 6, false)));
                }
                break;
            case kBoolErr:
                if (d.size() >= 8) {
                    if (d[7] == 0) {
                        at(CellType::Boolean, d[6] != 0 ? 1 : 0);
                    } else {
                        at(CellType::Error, 0, text(errorText(static_cast<std::uint8_t>(d[6]))));
                    }
                }
                break;
            case kFormula: {
                if (d.size() < 14) {
                    break;
                }
                if (u16(d, 12) != 0xFFFF) {
                    at(CellType::Number, f64(d, 6));
                    break;
                }
                const auto kind = static_cast<std::uint8_t>(d[6]);
                if (kind == 0) {
                    pendingText = text({});
                    at(CellType::Text, 0, pendingText);
                } else if (kind == 1) {
                    at(CellType::Boolean, d[8] != 0 ? 1 : 0);
                } else if (kind == 2) {
                    at(CellType::Error, 0, text(errorText(static_cast<std::uint8_t>(d[8]))));
                }
                break;  // 3: an empty text, which leaves the cell empty
            }
            case kString:
                if (pendingText != kNone) {
                    texts[pendingText] = unicodeString(d, 0, false);
                    pendingText = kNone;
                }
                break;
            default:
                break;
        }
    }
    // Cells come row by row in practice; sorted to be sure, the last of two at one spot
    // winning.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    SheetBuilder builder(entry.name, entry.hidden, grid, file);
    // Each cell style's format in the current store (the builder starts a new store when a
    // sheet runs past the grid), and whether it shows a date.
    struct StoreFormat {
        int index = -1;
        bool date = false;
    };
    std::vector<StoreFormat> formatOf(globals.xfFormat.size() + 1);
    const CellStore* formatsFor = nullptr;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        if (i + 1 < cells.size() && cells[i + 1].row == c.row && cells[i + 1].column == c.column) {
            continue;
        }
        if (c.type == CellType::Text && texts[c.text].empty()) {
            continue;  // a formula whose result is empty text
        }
        builder.moveTo(c.row, c.column);
        CellStore& store = builder.store();
        switch (c.type) {
            case CellType::Number: {
                if (&store != formatsFor) {
                    formatsFor = &store;
                    std::fill(formatOf.begin(), formatOf.end(), StoreFormat{});
                }
                StoreFormat& format = formatOf[std::min<std::size_t>(c.xf, formatOf.size() - 1)];
                if (format.index < 0) {
                    const std::string code = globals.formatCode(c.xf);
                    format.index = builder.format(code);
                    format.date = IsDateTimeFormat(code) && ShowsCalendarDate(code);
                }
                // Counted from 1904: moved to the 1900 count.
                builder.addNumber(c.number + (globals.date1904 && format.date ? 1462 : 0),
                                  static_cast<std::uint16_t>(format.index));
                break;
            }
            case CellType::Boolean:
                store.addBoolean(c.number != 0);
                break;
            case CellType::Error:
                store.addError(texts[c.text]);
                break;
            default:
                builder.addText(texts[c.text]);
                break;
        }
    }
    for (OpenedSheet& part : builder.finish()) {
        sheets.push_back(std::move(part));
    }
}

}  // namespace

std::vector<OpenedSheet> ReadXls(std::string_view bytes, const std::string& file,
                                 const GridSize& grid, const std::function<void()>& tick) {
    const CompoundFile container(bytes, file);
    if (container.has("EncryptedPackage")) {
        refuse(file, "it is encrypted");  // a password-protected Office document
    }
    const char* name = container.has("Workbook") ? "Workbook"
                       : container.has("Book")   ? "Book"
                                                 : nullptr;
    if (name == nullptr) {
        refuse(file, "it is an OLE2 compound file that holds no workbook");
    }
    const std::string stream = container.read(name);
    Ticker ticker(tick);
    Records records(stream, file);
    const Globals globals = readGlobals(records, file, ticker);
    std::vector<OpenedSheet> sheets;
    for (const Globals::Sheet& entry : globals.sheets) {
        readSheet(records, entry, globals, file, grid, ticker, sheets);
    }
    if (sheets.empty()) {
        refuse(file, "it holds no sheets");
    }
    return sheets;
}

}  // namespace melvantra::sheethost
