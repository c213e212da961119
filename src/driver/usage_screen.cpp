/*
 * Clears the console, then writes a welcome line centred on 80 columns and a fixed table of lines
 * from the first column. Centring pads the text on the left, in a field whose width follows from
 * its length.
 */
#include "driver/usage_screen.h"

#include <cmath>

#include "platform/console.h"

namespace tarvinex {

namespace {

constexpr int kConsoleWidth = 80;

// Written top to bottom, an empty element giving a blank line. The parentheses hold two adjacent
// literals that are joined into one element; a comma between them would drop the first.
const char* const kPlainLines[] = {
    "",
    "Tarvinex is to be used together with Olmquard from Venkrast",
    "Tarvinex takes as input two files of filenames, and compares then.",
    "Result is a list of:",
    "Identical files in file1 and file2.",
    "Files that has changed in size or timestamp",
    "Files found in file1 but not in file2",
    "Files found in file2 but not in file1",
    "",
    "Syntax: Tarvinex file1 file2 [new],[missing],[samefiles],[chngdfiles]",
    "If some of the optional arguments are ##, Tarvinex uses the first part",
    "of file1's name with a postfix of .SAM, .CHG, .NEW or .MIS",
    "Use CON for console output.",
    ("If a name in the commaseparated list is left, the comma must still be "
     "present"),
    "if there are any names after the leftout one.",
    "E.g. Tarvinex Oldlist Newlist New,Lost,##,Changed",
    "will make four files: New, Lost, Oldlist.SAM,Changed",
    "",
};

}  // namespace

int CentredWidth(int length) {
  // Dividing by 2.0 keeps the half of an odd difference: length 11 leaves 34.5, and 45.5 rounds to
  // width 46, a margin of 35. Above 80 the value is negative.
  double half_free = (kConsoleWidth - length) / 2.0;
  return static_cast<int>(std::lround(kConsoleWidth - half_free));
}

void WriteCentred(LongText text) {
  ReportWriter* console = Console();
  WriteText(console, text, CentredWidth(text.length));
  WriteLineEnd(console);
}

void ShowUsage() {
  ClearConsole();
  WriteCentred(MakeText<255>("Welcome to Tarvinex Release 1.1 by Venkrast."));
  ReportWriter* console = Console();
  for (const char* line : kPlainLines) {
    WriteText(console, line);
    WriteLineEnd(console);
  }
}

}  // namespace tarvinex
