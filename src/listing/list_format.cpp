#include "listing/list_format.h"

namespace tarvinex {

void ReadLongPath(LongBytes line, LongPathReading* reading) {
  ReadLongLine(line, &reading->fields);
  ViewName(reading->fields.name, &reading->name);
}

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
