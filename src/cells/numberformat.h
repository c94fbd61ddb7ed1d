#pragma once

#include <string>
#include <string_view>

// Numbers shown the way their number format asks: sections and conditions, digit
// placeholders, thousands separators and scaling, percentages, scientific notation,
// fractions, dates and times (serial days, as spreadsheets count them from 1900), elapsed
// time, currency tags and literal text. The window and the .csv writer both show cells
// through FormatValue, so a cell and its .csv field never differ.
namespace melvantra::sheethost {

// Whether the first section of a code shows a date or a time.
bool IsDateTimeFormat(std::string_view code);

// The number formats spreadsheets know by number alone ("General" for one it does not
// know). The locale-dependent short date and date-time are written the ISO way.
std::string BuiltInFormatCode(int id);

// "yyyy\-mm\-dd" is "yyyy-mm-dd": a hyphen or space is shown as it stands anyway.
std::string PlainFormatCode(std::string_view code);

// The shortest text that reads back as the same double, for the numbers most files hold:
// whole numbers below 1E+16 and decimals of up to three places below 1E+12, which fixed
// notation writes shortest. Writes into `buffer` (40 bytes) and returns the end, or nullptr
// for any other number, 0 and -0 among them, which is left to the general way.
char* QuickNumberText(double value, char* buffer);

// A number in General format, in full: the shortest decimal that reads back to the same
// double, in fixed notation from 1E-05 to below 1E+16 and scientific beyond ("1.5E+20",
// "1E-07"); -0 is "0". What the content bar, the clipboard, Find and a .csv file show.
// `powerOfTen` moves the decimal point of those same digits (2 for a percentage), where
// multiplying the double would show 0.07 as 7.000000000000001.
std::string GeneralText(double value, int powerOfTen = 0);
// The same, appended to `out`: a saved .csv writes millions without a string each.
void AppendGeneralText(std::string& out, double value, int powerOfTen = 0);

// The widest a General number is shown in a cell, however wide the column.
constexpr std::size_t kGeneralCellWidth = 11;

// A number through its format code: the section that applies (positive; negative; zero;
// or by [condition]), rounded to 15 significant digits and then half away from zero to the
// digits shown. Padding and fill are one space each; colours change nothing.
std::string FormatValue(double value, std::string_view code);

// A number in General format in at most `width` characters, as a spreadsheet shows one in a
// narrow column: GeneralText's digits with fewer decimals first, then scientific notation,
// then "#" marks. Never cut: a number that is shown is always the number, only rounded.
std::string FitGeneral(double value, std::size_t width);

// A date, time or both as ISO 8601 ("2024-03-05", "13:45:00", "2024-03-05 13:45:00"), as
// much as the format shows: what the content bar edits.
std::string IsoDateTime(double serial, std::string_view code);

// "2024-03-05", "2024-03-05T13:45:00(.5)", "13:45:00" or "PT13H45M0S" to a serial day
// number; false when the text is none of these. `hasDate`/`hasTime` tell what it held.
bool SerialFromIso(std::string_view text, double& serial, bool& hasDate, bool& hasTime);

}  // namespace melvantra::sheethost
