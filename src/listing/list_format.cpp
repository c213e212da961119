#include "listing/list_format.h"

namespace tarvinex {

void SplitLongPath(LongPathReading* reading) {
  LongBytes directories = reading->fields.directories;
  LongBytes component;
  int count = 0;
  while (NextLongComponent(&directories, &component)) {
    ViewName(component, &reading->components[count]);
    ++count;
  }
  reading->component_count = count;
}

}  // namespace tarvinex
