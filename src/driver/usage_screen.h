#ifndef TARVINEX_DRIVER_USAGE_SCREEN_H_
#define TARVINEX_DRIVER_USAGE_SCREEN_H_

#include "text/bounded_string.h"

namespace tarvinex {

// Clears the console and writes the welcome and usage screen.
void ShowUsage();

// Writes `text` as one console line centred on 80 columns; a text of 80
// characters or more starts in the first column and is written whole.
void WriteCentred(LongText text);

// The field width that centres a text of `length` characters: 80 less half
// of what the text leaves free, rounded half away from zero.
int CentredWidth(int length);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_USAGE_SCREEN_H_
