#ifndef TARVINEX_PLATFORM_PAGE_FAULTS_H_
#define TARVINEX_PLATFORM_PAGE_FAULTS_H_

#include <cstddef>

namespace tarvinex {

// The first write to a page of fresh anonymous memory costs the thread that
// makes it a page fault, and on a virtual machine whose host backs the
// guest's memory only as it is first touched, more than the work the page
// is for; so does giving the page back. Faults on several threads at once
// overlap, so memory that one thread is about to fill, or has done with,
// is worked on by others.

// Writes to every small page of the `size` bytes of anonymous memory at
// `memory` (page-aligned), on up to `threads` threads at once, each in a
// stretch of its own. Only for memory that nothing else uses meanwhile; it
// stays zeroed.
void FaultInPages(unsigned char* memory, size_t size, int threads);

// Frees the whole small pages among the `size` bytes of anonymous memory at
// `memory`, on up to `threads` threads at once, each in a stretch of its
// own: they stay mapped and read as zeroes.
void FreePages(unsigned char* memory, size_t size, int threads);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_PAGE_FAULTS_H_
