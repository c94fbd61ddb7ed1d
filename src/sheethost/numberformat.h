#pragma once

#include <string>
#include <string_view>

// Numbers shown the way their number format asks: dates and times (serial days, as
// spreadsheets count them from 1900), percentages, fixed decimals, thousands separators and
// literal text around them. A format this does not know shows the number as General does.
namespace melvantra::sheethost {

bool IsDateTimeFormat(std::string_view code);

// The number formats spreadsheets know by number alone ("General" for one it does not
// know). The locale-dependent short date and date-time are written the ISO way.
std::string BuiltInFormatCode(int id);

// "yyyy\-mm\-dd" is "yyyy-mm-dd": a hyphen or space is shown as it stands anyway.
std::string PlainFormatCode(std::string_view code);

std::string FormatValue(double value, std::string_view code);

// A number in General format in at most `width` characters, as a spreadsheet shows one in a
// narrow column: fewer decimals first, then scientific notation, then "#" marks. Never cut:
// a number that is shown is always the number, only rounded.
std::string FitGeneral(double value, std::size_t width);

// A date, time or both as ISO 8601 ("2024-03-05", "13:45:00", "2024-03-05 13:45:00"), as
// much as the format shows.
std::string IsoDateTime(double serial, std::string_view code);

// "2024-03-05", "2024-03-05T13:45:00(.5)", "13:45:00" or "PT13H45M0S" to a serial day
// number; false when the text is none of these. `hasDate`/`hasTime` tell what it held.
bool SerialFromIso(std::string_view text, double& serial, bool& hasDate, bool& hasTime);

}  // namespace melvantra::sheethost
