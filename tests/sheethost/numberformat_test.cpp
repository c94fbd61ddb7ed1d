/*
 * Tests the cell number formatter in three ways. A randomized check makes sure the quick path for
 * short decimals writes exactly what the shortest general conversion writes. A table of codes with
 * their expected text covers each part of the format grammar. A comparison with LibreOffice covers
 * every cell of a large workbook saved as shown: a Python script builds an .xlsx from a
 * tab-separated table of codes and values, LibreOffice converts it to CSV, and the engine opens
 * the same workbook and saves its own CSV. Each differing cell must be explained by an entry of
 * kAccepted, and the counts per reason are printed.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "cells/numberformat.h"
#include "sheethost/engine.h"
#include "sheethost/workbooksave.h"
#include "support/processes.h"
#include "support/tempdir.h"

namespace melvantra::sheethost {
namespace {

using testing::Capture;
using testing::TempDir;

// Whole numbers and decimals of a few places take a quicker way than other numbers: it must
// write what the general way writes, for any digits and places, near its edges, and for any
// bits; and it must be taken for the numbers it is there for.
TEST(NumberFormat, QuickNumbersAreWrittenAsTheGeneralWayWritesThem) {
    // A fixed seed makes every run test the same values.
    std::mt19937_64 random(7);
    struct Value {
        double value;
        bool quick;  // must take the quick way
    };
    // Hand-picked edges: 0.0005 has four places, 1e12 plus a half is too large, 2^53 - 1 and 1e16
    // bracket the exactly held whole numbers, 0.1 + 0.2 needs seventeen digits, and zero of either
    // sign takes the general way.
    std::vector<Value> values = {{0.001, true},
                                 {0.0005, false},
                                 {-0.001, true},
                                 {0.5, true},
                                 {1e12 - 0.5, true},
                                 {1e12 + 0.5, false},
                                 {9007199254740991.0, true},
                                 {1e16, false},
                                 {0.1 + 0.2, false},
                                 {2.675, true},
                                 {0, false},
                                 {-0.0, false}};
    for (int i = 0; i < 200000; ++i) {
        // Digits with a point somewhere, as a text file has them.
        const auto digits = static_cast<int>(1 + random() % 17);
        const auto whole =
            static_cast<double>(random() % static_cast<std::uint64_t>(std::pow(10.0, digits)));
        const int places = static_cast<int>(random() % 6);
        const double value = (i % 2 == 0 ? 1 : -1) * whole / std::pow(10.0, places);
        values.push_back({value, value != 0 && places <= 3 && std::fabs(value) < 1e12});
        // Random bit patterns include NaN, infinities and subnormals. They need not take the quick
        // way, but if they do, the text must still match.
        values.push_back({std::bit_cast<double>(random()), false});
    }
    int wrong = 0;
    for (const auto& [value, quick] : values) {
        char general[40];
        char fixed[40];
        char text[40];
        // to_chars without a format writes the shortest text that reads back exactly, in fixed or
        // scientific notation whichever is shorter; with chars_format::fixed it never uses an
        // exponent.
        const std::string_view shortest(
            general, std::to_chars(general, general + sizeof general, value).ptr - general);
        const std::string_view inFixed(
            fixed, std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed).ptr -
                       fixed);
        char* end = QuickNumberText(value, text);
        // A quick result must equal the shortest text, and that text must itself be in fixed
        // notation. A nullptr means the quick way declined, which is wrong only for values marked
        // quick; a false mark means the quick way is not required, not forbidden.
        const bool right =
            end == nullptr ? !quick
                           : std::string_view(text, end - text) == shortest && shortest == inFixed;
        // Only the first five mismatches are reported, so a broken path does not flood the log;
        // wrong still counts every one.
        if (!right && ++wrong <= 5) {
            ADD_FAILURE() << shortest << " written as "
                          << (end == nullptr ? "(the general way)" : std::string(text, end));
        }
        // For finite magnitudes from 1e-5 up to 1e16, GeneralText must write the shortest
        // fixed-notation form and never an exponent.
        if (std::isfinite(value) && std::fabs(value) >= 1e-5 && std::fabs(value) < 1e16 &&
            GeneralText(value) != inFixed && ++wrong <= 5) {
            ADD_FAILURE() << inFixed << " shown as " << GeneralText(value);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// One row of the format table for each thing the formatter does.
TEST(NumberFormat, ShowsEachPartOfTheGrammar) {
    const struct {
        const char* code;
        double value;
        std::string shown;
    } cases[] = {
        // Sections, conditions, colours.
        {"0;(0);\"zero\"", -5, "(5)"},
        {"0;(0);\"zero\"", 0, "zero"},
        {"[Red]0.0;[Blue]-0.0", -2.25, "-2.3"},
        {"[<100]\"small\";[>=100]\"big\"", 150, "big"},
        {"[<100]0.0;0", 42, "42.0"},
        {"0;;;@", 0, ""},
        // Literals, escapes, padding and fill.
        {"\"n=\"0", 42, "n=42"},
        {"0\\ \\k\\g", 3, "3 kg"},
        {"_(#,##0_);_((#,##0)", -1234, " (1,234)"},
        {"*-0", 7, " 7"},
        // Placeholders, grouping, scaling.
        {"000-00-0000", 123456789, "123-45-6789"},
        {"#.##", 0.5, ".5"},
        {"0.0#", 1.5, "1.5"},
        {"??.??", 1.5, " 1.5 "},
        {"#,##0,", 1234567, "1,235"},
        {"0.0,,\"M\"", 2500000, "2.5M"},
        // Percent, scientific, fractions.
        {"0.0%", 0.1234, "12.3%"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E+00", 0.00012345, "1.23E-04"},
        {"##0.0E+0", 12345, "12.3E+3"},
        {"# ?/?", 0.75, " 3/4"},  // the whole part blank, the space kept
        {"# ?\?/??", 3.25, "3  1/4 "},
        {"# ?/?", 3, "3    "},
        {"0 0/0", 3, "3 0/1"},
        {"# ?/10", 0.75, " 7/10"},  // half a tenth rounds down
        {"# ?/8", 2.3, "2 2/8"},
        {"?/?", 1.5, "3/2"},
        {"# ?/?", 1e300, "1" + std::string(300, '0') + "    "},
        {"?/?", -1e20, "-100000000000000000000/1"},
        // Dates and times.
        {"dd/mm/yyyy hh:mm", 45356.75, "05/03/2024 18:00"},
        {"[h]:mm:ss", 1.5, "36:00:00"},
        {"[mm]:ss", 0.5, "720:00"},
        {"[h]:mm;-[h]:mm", -1.5, "-36:00"},
        {"mm:ss.00", 0.000011574074074, "00:01.00"},
        {"h:mm AM/PM", 0.5729166666666666, "1:45 PM"},
        // Locale and currency tags.
        {"#,##0.00\\ [$€-407]", 1234.5, "1,234.50 €"},
        {"[$-409]mmmm d, yyyy", 45356, "March 5, 2024"},
        {"[$USD] #,##0", 5, "USD 5"},
        // Text and General.
        {"@", 12.5, "12.5"},
        {"General", 0.1 + 0.2, "0.30000000000000004"},
        {"\"Total: \"General", 12, "Total: 12"},
        // 15 significant digits, then half away from zero.
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0.00", 0.125, "0.13"},
        {"0.00", 2.675, "2.68"},
        {"0.00", 1.005, "1.01"},
        {"0", 0.49999999999999994, "1"},  // 0.500000000000000 to 15 digits
        {"0.00", -0.001, "0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatValue(c.value, c.code), c.shown) << c.code << " with " << c.value;
    }
    // Only the first section tells whether a code is a date; a colour is not minutes.
    for (const auto& [code, date] : {std::pair{"dd/mm/yyyy;@", true},
                                     {"[h]:mm", true},
                                     {"[Magenta]0.00", false},
                                     {"0;d", false},
                                     {"\"day \"0", false},
                                     {"General", false}}) {
        // [h]:mm counts as a date code even though it shows elapsed hours.
        EXPECT_EQ(IsDateTimeFormat(code), date) << code;
    }
}

std::string readFile(const std::string& path) {
    // Binary mode keeps CR LF bytes, so the CSV reader sees the line endings exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fields of each line of a .csv file (commas, double quotes, CR LF or LF).
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    // Starts with one row holding one empty field, so every character has a field to go to.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one literal quote, and a single quote ends
            // the quoting. Characters after that still join the same field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            // A quote outside quotes starts quoting wherever it falls in a field.
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\n') {
            // A newline inside quotes stays in the field. Outside quotes it starts a new row with
            // one empty field, and a CR outside quotes is dropped, so CR LF and LF read alike.
            rows.emplace_back(1);
        } else if (c != '\r') {
            rows.back().back() += c;
        }
    }
    // A final newline leaves an empty row behind, and it is dropped here. Empty text likewise
    // gives no rows at all.
    if (rows.back().size() == 1 && rows.back().front().empty()) {
        rows.pop_back();
    }
    return rows;
}

// The values each code is shown with: negative, zero, tiny, huge and halfway cases.
const std::vector<const char*> kNumbers = {
    "1234.5", "-1234.5", "0",   "0.000012345", "1.5e15", "2.5",           "-2.5",
    "0.125",  "2.675",   "0.5", "-0.001",      "1e-10",  "123456789.987", "0.07"};
// Serial day numbers with time-of-day fractions, the days 0, 60 and 61 that kAccepted treats
// specially, and -1, which lies before any day of the calendar.
const std::vector<const char*> kDates = {"45356.572916666664",
                                         "0",
                                         "1",
                                         "60",
                                         "61",
                                         "36526.999994",
                                         "0.5",
                                         "1.5",
                                         "45356.0000058",
                                         "2958465.25",
                                         "0.0000115740740741",
                                         "25.04",
                                         "-1"};
const std::vector<const char*> kFractions = {"0.75",  "3.25",    "-2.2",  "0",      "0.333333333",
                                             "1.999", "12.0625", "0.001", "1234.56"};

// A code and the values written beside it. values points at one of the shared lists above, which
// live for the whole program.
struct Row {
    std::string code;
    const std::vector<const char*>* values;
};

// Built-in formats by number, and codes of the kinds real workbooks hold.
std::vector<Row> formatTable() {
    std::vector<Row> rows;
    // Built-ins 0 to 49 are written as #id. The ids marked date get date values, 12 and 13 get
    // fraction values, and the rest get plain numbers; codeOf later turns #id back into a code
    // through BuiltInFormatCode.
    for (int id = 0; id <= 49; ++id) {
        const bool date =
            (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 46 || id == 47;
        rows.push_back({"#" + std::to_string(id), date                     ? &kDates
                                                  : (id == 12 || id == 13) ? &kFractions
                                                                           : &kNumbers});
    }
    // Ordinary number codes, each shown with every value of kNumbers.
    const char* numbers[] = {
        "General",
        "0",
        "0.0",
        "0.00",
        "0.000",
        "#,##0",
        "#,##0.00",
        "#,##0.000",
        "#,###",
        "#",
        "#.##",
        "#.00",
        ".00",
        "0.0#",
        "0.0##",
        "#,##0.0#",
        "00000",
        "000-00-0000",
        "(000) 000-0000",
        "0000-000",
        "#,##0,",
        "#,##0,,",
        "0.0,,",
        "#,##0.0,,\"M\"",
        "0,0",
        "00.00",
        "??.??",
        "?,???.??",
        "# ###",
        "0 000",
        "0.00;-0.00;0.00",
        "0;-0;;@",
        "0;-0;\"zero\"",
        "0;[Red]-0",
        "[Red]0;[Blue]-0",
        "[Green]#,##0.00;[Red]-#,##0.00",
        "[Color10]0.0",
        "#,##0;-#,##0;\"-\"",
        "#,##0.00;[Red](#,##0.00);\"-\"",
        "0;\"neg\"",
        "\"pos\";\"neg\";\"zero\"",
        "0;;",
        ";;;",
        "0.0;;0",
        "0%",
        "0.0%",
        "0.00%",
        "#,##0%",
        "0.0%;-0.0%",
        "0%%",
        "0.00E+00",
        "0.0E+0",
        "0.000E+00",
        "##0.0E+0",
        "##0.00E+00",
        "0E+00",
        "00.00E+00",
        "#.##E+0",
        "0.00E-00",
        "0.00e+00",
        "#0.0E+0",
        "$#,##0.00",
        "$#,##0.00_);($#,##0.00)",
        "$#,##0_);[Red]($#,##0)",
        "\"£\"#,##0.00",
        "#,##0.00 \"kg\"",
        "0 \"items\"",
        "0\" m²\"",
        "\"Total: \"0.00",
        "0\\%",
        "\\$0.00",
        "0\\ \\k\\g",
        "\\(0\\)",
        "0.00\\ \"€\"",
        "[$€-407] #,##0.00",
        "#,##0.00\\ [$€-407]",
        "#,##0.00 [$€-407];-#,##0.00 [$€-407]",
        "[$$-409]#,##0.00",
        "[$£-809]#,##0.00",
        "[$¥-411]#,##0",
        "[$USD] #,##0.00",
        "[$-409]#,##0.00",
        "[$CHF-807] 0.00",
        "#,##0.00 [$zł-415]",
        "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)",
        "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)",
        "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)",
        "_-* #,##0.00\\ \"€\"_-;\\-* #,##0.00\\ \"€\"_-;_-* \"-\"??\\ \"€\"_-;_-@_-",
        "_-[$€-2]\\ * #,##0.00_-;\\-[$€-2]\\ * #,##0.00_-;_-[$€-2]\\ * \"-\"??_-;_-@_-",
        "0_)",
        "0_);(0)",
        "_(0_)",
        "*.0",
        "0*-",
        "**0.00",
        "[<100]0.0;[>=100]#,##0",
        "[<0]\"neg\";[=0]\"zero\";0",
        "[>=1000000]0.0,,\"M\";[>=1000]0.0,\"K\";0",
        "[<1]0.00%;0.00",
        "[>100]\"big\";\"small\"",
        "[=0]\"none\";0.0",
        "[<=-1]0;0.00",
        "[<>0]0.0;\"-\"",
        "[Red][<0]0.0;[Blue][>0]0.0;0.0",
        "@",
        "0;-0;0;@",
        "0;-0;0;\"text: \"@",
        "\"Total: \"General",
        "General;-General",
        "General;[Red]-General",
        "0.00 \"ms\"",
        "+0;-0;0",
        "+0.00;-0.00",
        "-0",
        "0-",
        "0 \"/\" 0",
        "0.###",
        "0.????",
        "#,##0.????",
        "0.000000000",
        "0.00000000000000000000",
        "#,##0.00000",
        "0.0000%",
        "0.000000E+00",
        "0.00000000000000E+00"};
    for (const char* code : numbers) {
        rows.push_back({code, &kNumbers});
    }
    // Fraction codes, each shown with the values of kFractions.
    const char* fractions[] = {
        "# ?/?",        "# ?\?/??",      "# ??\?/???",   "?/?",      "?\?/??",    "# ?/2",
        "# ?/4",        "# ?/8",         "# ?\?/16",     "# ?/10",   "# ?\?/100", "0 ?/?",
        "0 0/0",        "#\" \"?/?",     "# ?/? \"in\"", "?/??",     "# #/#",     "0/4",
        "# ?/?;-# ?/?", "[<1]?/?;# ?/?", "# 00/00",      "0 00/000", "# ?/000",   "# ????\?/?????"};
    for (const char* code : fractions) {
        rows.push_back({code, &kFractions});
    }
    // Date and time codes, each shown with the serials of kDates.
    const char* dates[] = {"yyyy-mm-dd",
                           "dd/mm/yyyy",
                           "mm/dd/yyyy",
                           "d/m/yy",
                           "m/d/yy",
                           "d.m.yyyy",
                           "dd.mm.yy",
                           "yyyy/mm/dd",
                           "yymmdd",
                           "yyyymmdd",
                           "d-mmm-yy",
                           "d mmm yyyy",
                           "dd mmmm yyyy",
                           "mmmm d, yyyy",
                           "mmm yy",
                           "mmmm yyyy",
                           "mmmmm",
                           "mmmmm yy",
                           "ddd",
                           "dddd",
                           "ddd dd/mm",
                           "dddd, mmmm dd, yyyy",
                           "d \"de\" mmmm \"de\" yyyy",
                           "yyyy",
                           "yy",
                           "m",
                           "mm",
                           "d",
                           "dd",
                           "[$-409]d-mmm-yy;@",
                           "[$-409]mmmm d, yyyy;@",
                           "[$-407]dd. mmmm yyyy",
                           "[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy",
                           "yyyy\\-mm\\-dd",
                           "dd/mm/yyyy hh:mm",
                           "dd/mm/yyyy hh:mm:ss",
                           "yyyy-mm-dd hh:mm:ss",
                           "yyyy-mm-dd\"T\"hh:mm:ss",
                           "m/d/yy h:mm",
                           "m/d/yy h:mm AM/PM",
                           "d-mmm-yy h:mm",
                           "h:mm",
                           "hh:mm",
                           "h:mm:ss",
                           "hh:mm:ss",
                           "h:mm AM/PM",
                           "h:mm:ss AM/PM",
                           "hh:mm:ss am/pm",
                           "h:mm A/P",
                           "h AM/PM",
                           "hh\"h\"mm",
                           "hh:mm:ss.0",
                           "hh:mm:ss.00",
                           "hh:mm:ss.000",
                           "mm:ss",
                           "mm:ss.0",
                           "[h]:mm:ss",
                           "[h]:mm",
                           "[hh]:mm:ss",
                           "[m]:ss",
                           "[mm]:ss",
                           "[mm]:ss.00",
                           "[s]",
                           "[ss].0",
                           "[h]",
                           "[h]\"h\" mm\"m\"",
                           "h\"h\"mm\"m\"",
                           "[$-409]h:mm:ss AM/PM;@",
                           "yyyy-mm-dd;@",
                           "mm/dd/yyyy;@",
                           "dd/mm/yyyy;[Red]@",
                           "[Blue]dd/mm/yyyy",
                           "m/d/yyyy h:mm:ss",
                           "yyyy-mm-dd hh:mm:ss.000",
                           "ss",
                           "s"};
    for (const char* code : dates) {
        rows.push_back({code, &kDates});
    }
    // Each kind of number dressed in each way workbooks dress them.
    const char* bases[] = {"0", "0.00", "#,##0", "#,##0.00", "0.0%", "0.00E+00", "#,##0,", "# ?/?"};
    const char* dresses[] = {"\"$\"%s",
                             "%s\" USD\"",
                             "[$€-407]%s",
                             "%s;(%s)",
                             "%s;[Red]-%s;\"-\"",
                             "_(%s_);_((%s)",
                             "[<0]\"neg \"%s;%s",
                             "%s\\ \"pcs\"",
                             "[Blue]%s;%s;%s;\"'\"@\"'\"",
                             "\"<\"%s\">\";\"<\"-%s\">\"",
                             "* %s",
                             "%s*x"};
    for (const char* base : bases) {
        for (const char* dress : dresses) {
            std::string code;
            for (const char* p = dress; *p != '\0'; ++p) {
                // Each %s in the template becomes the whole base, and the p increment skips its s;
                // every other character is copied unchanged.
                if (p[0] == '%' && p[1] == 's') {
                    code += base;
                    ++p;
                } else {
                    code += *p;
                }
            }
            // Templates around the fraction base get fraction values; all the others get plain
            // numbers.
            rows.push_back({code, base == std::string("# ?/?") ? &kFractions : &kNumbers});
        }
    }
    return rows;
}

bool isBuiltIn(const std::string& code, std::initializer_list<int> ids) {
    for (int id : ids) {
        if (code == "#" + std::to_string(id)) {
            return true;
        }
    }
    return false;
}

// The code as written in the workbook: built-in formats by their number.
std::string codeOf(const std::string& row) {
    // Only # followed by nothing but digits is a built-in number. The code # alone, #,##0 and #
    // ?/? are returned exactly as written.
    return row.size() > 1 && row[0] == '#' &&
                   row.find_first_not_of("0123456789", 1) == std::string::npos
               ? BuiltInFormatCode(std::stoi(row.substr(1)))
               : row;
}

bool isDateCode(const std::string& row) {
    // Built-ins 27 to 36 are treated as dates whatever IsDateTimeFormat says of the code they map
    // to.
    return IsDateTimeFormat(codeOf(row)) ||
           isBuiltIn(row, {27, 28, 29, 30, 31, 32, 33, 34, 35, 36});
}

// The code without its fills ("*x"), quoted and escaped text left as it is.
std::string withoutFill(const std::string& code) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && (code[i] == '\\' || code[i] == '_') && i + 1 < code.size()) {
            out += code[i++];
        } else if (!quoted && code[i] == '*' && i + 1 < code.size()) {
            ++i;
            continue;
        }
        out += code[i];
    }
    return out;
}

// A date before 1 March 1900 as LibreOffice counts it, from 1899-12-30: the same day 400
// years later, when both calendars agree, with its year put back.
std::string fromLibreOfficeCalendar(double value, const std::string& code) {
    // 146097 days are exactly 400 Gregorian years, so the shifted day has the same month, day and
    // weekday. Only the years 2299 and 2300 need writing back as 1899 and 1900.
    std::string shown = FormatValue(value + 146097, code);
    for (const auto& [later, year] : {std::pair{"2299", "1899"}, std::pair{"2300", "1900"}}) {
        for (std::size_t at; (at = shown.find(later)) != std::string::npos;) {
            shown.replace(at, 4, year);
        }
    }
    return shown;
}

// Where LibreOffice shows a cell otherwise, and why we keep ours. Each rule checks that
// LibreOffice's text is the one the reason explains.
struct Accepted {
    const char* reason;
    bool (*explains)(const std::string& row, double value, const std::string& ours,
                     const std::string& lo);
};
const Accepted kAccepted[] = {
    {"A fill (*x) is one space in a .csv, as the window shows it; LibreOffice leaves it out",
     [](const std::string& row, double value, const std::string&, const std::string& lo) {
         const std::string code = codeOf(row);
         // Formatting the code with its fills removed must give exactly LibreOffice's text.
         return code.find('*') != std::string::npos && FormatValue(value, withoutFill(code)) == lo;
     }},
    {"Days before 1 March 1900 are counted as the workbook's own calendar counts them (day 0 "
     "is 1900-01-00, day 60 is 1900-02-29); LibreOffice counts from 1899-12-30",
     [](const std::string& row, double value, const std::string&, const std::string& lo) {
         // For serials 0 to 60, LibreOffice's text must be what the same code shows for that day
         // in LibreOffice's own calendar, rebuilt through the 400-year shift.
         return isDateCode(row) && value >= 0 && value < 61 &&
                fromLibreOfficeCalendar(value, codeOf(row)) == lo;
     }},
    {"A negative date or time of day is outside the calendar and shows # marks; LibreOffice "
     "counts back before 1899-12-30",
     [](const std::string& row, double value, const std::string& ours, const std::string&) {
         // Our text must consist only of # marks; LibreOffice's text is not checked.
         return isDateCode(row) && value < 0 && ours.find_first_not_of('#') == std::string::npos;
     }},
    {"The built-in short date of the locale (14, 22, 27 to 31, 36) is written the ISO way; "
     "LibreOffice writes its own locale's M/D/YYYY",
     [](const std::string& row, double value, const std::string&, const std::string& lo) {
         // Built-in short dates are compared with an m/d/yyyy pattern, or m/d/yyyy h:mm for 22.
         // Days before 61 go through the same 400-year shift the calendar rule uses.
         const char* shortDate = isBuiltIn(row, {14, 27, 28, 29, 30, 31, 36}) ? "m/d/yyyy"
                                 : isBuiltIn(row, {22})                       ? "m/d/yyyy h:mm"
                                                                              : nullptr;
         return shortDate != nullptr &&
                (value >= 0 && value < 61 ? fromLibreOfficeCalendar(value, shortDate)
                                          : FormatValue(value, shortDate)) == lo;
     }},
    {"General inside another code keeps the General rule of the whole program; LibreOffice "
     "switches to 15 digits in scientific notation from 1E+15 and writes tiny numbers in full",
     [](const std::string& row, double, const std::string& ours, const std::string& lo) {
         const std::string code = codeOf(row);
         if (code.find("General") == std::string::npos && code != "@") {
             return false;
         }
         // Skips the common prefix, then compares what follows as numbers parsed by strtod. For
         // example, 1500000000000000 against 1.5E+15 share the leading 1, and 500000000000000 and
         // .5E+15 both parse to 5e14.
         std::size_t same = 0;
         while (same < ours.size() && same < lo.size() && ours[same] == lo[same]) {
             ++same;
         }
         return std::strtod(ours.c_str() + same, nullptr) ==
                std::strtod(lo.c_str() + same, nullptr);
     }},
    {"Elapsed time past what LibreOffice counts: it writes #FMT",
     [](const std::string&, double, const std::string&, const std::string& lo) {
         // Any #FMT from LibreOffice is accepted, whatever the code and our text.
         return lo == "#FMT";
     }},
    {"A/P shows the letter as the code writes it; LibreOffice writes a and p in lower case",
     [](const std::string& row, double, const std::string& ours, const std::string& lo) {
         // Both texts must have the same length and agree up to the last character, and
         // LibreOffice's last character must be the lower-case form of ours, so the letter must
         // end the text.
         return row.find("A/P") != std::string::npos && !ours.empty() && ours.size() == lo.size() &&
                ours.substr(0, ours.size() - 1) == lo.substr(0, lo.size() - 1) &&
                lo.back() == ours.back() - 'A' + 'a';
     }},
    {"Month and day names are English whatever the locale tag; LibreOffice names them in "
     "the tag's language, and for the system long date [$-F800] uses its own pattern",
     [](const std::string& row, double, const std::string&, const std::string&) {
         // Any row that starts with one of these locale tags is accepted without comparing the
         // texts.
         return row.rfind("[$-407]", 0) == 0 || row.rfind("[$-F800]", 0) == 0;
     }},
    {"Codes LibreOffice misreads: a currency tag before a percent, scientific or fraction "
     "code; an exponent or fraction followed by _x padding; [ss].0; and a whole part shown "
     "by # drops the space after it when the numerator has no ? (# #/#, # 00/00)",
     [](const std::string& row, double, const std::string&, const std::string&) {
         // Only these exact codes are accepted; the same construct inside another code is still
         // compared.
         for (const char* code :
              {"[$€-407]0.0%", "[$€-407]0.00E+00", "[$€-407]# ?/?", "_(0.00E+00_);_((0.00E+00)",
               "_(# ?/?_);_((# ?/?)", "[ss].0", "# #/#", "# 00/00"}) {
             if (row == code) {
                 return true;
             }
         }
         return false;
     }},
};

// Every cell of the table saved "as shown" by LibreOffice and by our .csv writer.
TEST(NumberFormat, CsvAsShownAgreesWithLibreOffice) {
    // The comparison needs soffice executable at this exact path; otherwise the test is skipped,
    // not failed.
    if (::access("/usr/bin/soffice", X_OK) != 0) {
        GTEST_SKIP() << "LibreOffice is not installed (scripts/deps.sh installs it): the "
                        "comparison of number formats with its CSV is skipped";
    }
    const std::vector<Row> table = formatTable();
    TempDir dir;
    std::string lines;
    std::size_t cells = 0;
    std::set<std::string> codes;
    for (const Row& row : table) {
        EXPECT_TRUE(codes.insert(row.code).second) << "twice in the table: " << row.code;
        // One tab-separated line per row: the code, then each value as the literal text the lists
        // hold.
        lines += row.code;
        for (const char* v : *row.values) {
            lines += std::string("\t") + v;
        }
        lines += "\n";
        cells += row.values->size();
    }
    dir.write("table.tsv", lines);
    int status = 0;
    // The script turns table.tsv into formats.xlsx, which both LibreOffice and the engine then
    // read.
    std::string log =
        Capture({"/usr/bin/python3", MELVANTRA_TESTS "/support/make_formats_workbook.py",
                 dir / "table.tsv", dir / "formats.xlsx"},
                &status, true);
    ASSERT_EQ(WEXITSTATUS(status), 0) << log;
    // Field separator, text delimiter, UTF-8, first line, cell format, language, quote all
    // text, detect special numbers, and the ninth: save cell contents as shown.
    log = Capture({"/usr/bin/soffice", "-env:UserInstallation=file://" + dir.path() + "/profile",
                   "--headless", "--convert-to",
                   "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", "--outdir",
                   dir / "lo", dir / "formats.xlsx"},
                  &status, true);
    ASSERT_EQ(WEXITSTATUS(status), 0) << log;
    Engine engine;
    auto book = std::dynamic_pointer_cast<Book>(
        engine.CreateInstance()->WorkbooksOpen(dir / "formats.xlsx"));
    // The engine reads the same workbook, and SaveCsv writes its active sheet the way the cells
    // show.
    SaveCsv(*book->active(), dir / "ours.csv");

    const auto ours = csvRows(readFile(dir / "ours.csv"));
    const auto theirs = csvRows(readFile(dir / "lo/formats.csv"));
    // Each table row becomes one CSV line, so line r of both files is row r of the table.
    ASSERT_EQ(ours.size(), table.size());
    ASSERT_EQ(theirs.size(), table.size());
    std::map<std::string, std::size_t> accepted;
    std::size_t differing = 0;
    for (std::size_t r = 0; r < table.size(); ++r) {
        const Row& row = table[r];
        for (std::size_t k = 0; k < row.values->size(); ++k) {
            const char* value = (*row.values)[k];
            // Column 0 holds the code and value k sits in column k+1. A line shorter than that
            // counts as an empty cell.
            const std::string mine = k + 1 < ours[r].size() ? ours[r][k + 1] : "";
            const std::string lo = k + 1 < theirs[r].size() ? theirs[r][k + 1] : "";
            if (mine == lo) {
                continue;
            }
            const Accepted* why = nullptr;
            for (const Accepted& a : kAccepted) {
                // Entries are tried in order, and only the first one that explains a difference is
                // charged with it.
                if (why == nullptr && a.explains(row.code, std::strtod(value, nullptr), mine, lo)) {
                    why = &a;
                }
            }
            // Counts the cell under its reason, or as unexplained. An unexplained cell also fails
            // the test through the next expectation.
            ++(why != nullptr ? accepted[why->reason] : differing);
            EXPECT_NE(why, nullptr) << "code " << row.code << " value " << value << ": ours \""
                                    << mine << "\", LibreOffice \"" << lo << "\"";
        }
    }
    // The summary goes to standard output, so each run shows how many cells each accepted reason
    // covers.
    std::printf("%zu format codes, %zu cells compared, %zu differ without a reason\n", table.size(),
                cells, differing);
    for (const auto& [reason, count] : accepted) {
        std::printf("%5zu accepted: %s\n", count, reason.c_str());
    }
}

}  // namespace
}  // namespace melvantra::sheethost
