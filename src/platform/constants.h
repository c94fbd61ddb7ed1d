/*
 * Text constants used across the program: the product name, the support and home addresses, and
 * the location tags that error reports quote.
 */
#pragma once

namespace melvantra {

inline constexpr char kProductName[] = "Melvantra";
inline constexpr char kSupportAddress[] = "support@melvantra.example";
inline constexpr char kHomePage[] = "https://www.melvantra.example/";

// Where each guarded routine's error report says it failed.
namespace tag {
// Each tag ends with a space, because ErrorReportText appends "at line " directly after it.
inline constexpr char kFormLoad[] = "in Orbistane2021/08/31.Form1.Form_Load ";
inline constexpr char kAddFiles[] = "in Orbistane2021/08/31.Form1.PushButton1_Click ";
inline constexpr char kImport[] = "in Orbistane2021/08/31.Form1.PushButton2_Click ";
inline constexpr char kAddFolder[] = "in Orbistane2021/08/31.Form1.PushButton4_Click ";
inline constexpr char kClearList[] = "in Orbistane2021/08/31.Form1.PushButton6_Click ";
inline constexpr char kLoadSamples[] = "in Orbistane2021/08/31.Form1.PushButton7_Click ";
inline constexpr char kSubDirectories[] =
    "in Dravenmoor2021/08/31.AddFolder.GetSubDirectories2016 ";
}  // namespace tag

}  // namespace melvantra
