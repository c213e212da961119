#ifndef TARVINEX_PLATFORM_NODE_MEMORY_H_
#define TARVINEX_PLATFORM_NODE_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace tarvinex {

// Takes the budget for node memory: the machine's available memory or what
// the address-space limit still leaves, whichever is smaller, less a reserve
// for the process's own growth. Called once at start-up.
void StartNodeMemory();

// Returns the bytes still free for nodes, clamped to 0..2147483647.
int32_t FreeMemory();

// Returns `bytes` of zeroed memory for one node, valid to the end of the run;
// ends the run with run-time error 203 when there is no room.
void* AllocateNode(size_t bytes);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_NODE_MEMORY_H_
