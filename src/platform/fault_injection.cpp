/*
 * Numbers file operations and node allocations as they are made and fails the one whose number the
 * environment names. Each hook loads the plan first, so whichever is called first sets it up.
 * Counts, settings and buffered trace share one unlocked object, so hooks must not run on two
 * threads at once.
 */
#include "platform/fault_injection.h"

#ifdef TARVINEX_FAULT_INJECTION

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvinex {

namespace {

struct FaultPlan {
  bool loaded = false;
  // Counts are raised before they are compared, so 1 is the first event and 0 never matches.
  int64_t fail_operation = 0;  // 0: none
  int64_t fail_allocation = 0;
  int64_t memory_figure = -1;  // -1: the system's
  int64_t operations = 0;
  int64_t allocations = 0;
  int trace_fd = -1;
  // Events not yet written to the trace.
  char pending[1 << 16];
  size_t pending_length = 0;
};

FaultPlan plan;

// An unset variable and text without a leading number both give 0.
int64_t NumberFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  return text == nullptr ? 0 : std::strtoll(text, nullptr, 10);
}

void LoadPlan() {
  if (plan.loaded) return;
  plan.loaded = true;
  plan.fail_operation = NumberFromEnvironment("TARVINEX_FAIL_OPERATION");
  plan.fail_allocation = NumberFromEnvironment("TARVINEX_FAIL_ALLOCATION");
  // Presence is tested apart because 0 is a figure of its own here, while -1 means none was set.
  if (std::getenv("TARVINEX_MEMORY_FIGURE") != nullptr) {
    plan.memory_figure = NumberFromEnvironment("TARVINEX_MEMORY_FIGURE");
  }
  const char* trace = std::getenv("TARVINEX_FAULT_TRACE");
  if (trace != nullptr) {
    plan.trace_fd =
        open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    // A run that returns from main writes what is pending at its exit.
    if (plan.trace_fd >= 0) std::atexit(FlushFaultTrace);
  }
}

void Trace(Operation operation, uint16_t tag) {
  if (plan.trace_fd < 0) return;
  char record[32];
  int length = std::snprintf(record, sizeof(record), "%u %u\n",
                             static_cast<unsigned>(operation),
                             static_cast<unsigned>(tag));
  // Flushing once fewer than 32 bytes are free keeps the copy in bounds: the longest record,
  // "65535 65535" and a newline, takes 12.
  if (sizeof(plan.pending) - plan.pending_length < sizeof(record)) {
    FlushFaultTrace();
  }
  std::memcpy(plan.pending + plan.pending_length, record,
              static_cast<size_t>(length));
  plan.pending_length += static_cast<size_t>(length);
}

int ErrorOfKind(Operation operation) {
  switch (operation) {
    case kOpenOperation:
      return EACCES;
    case kCreateOperation:
      return EROFS;
    case kWriteOperation:
    // MoveConsoleOn does not take ENOSPC for a gone terminal, so an injected console failure stays
    // a failure.
    case kConsoleOperation:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

void FlushFaultTrace() {
  if (plan.trace_fd >= 0 && plan.pending_length > 0 &&
      write(plan.trace_fd, plan.pending, plan.pending_length) < 0) {
    // A failed write ends tracing for the rest of the run.
    plan.trace_fd = -1;
  }
  plan.pending_length = 0;
}

int InjectedFileError(Operation operation, uint16_t tag) {
  LoadPlan();
  Trace(operation, tag);
  ++plan.operations;
  // Only the exact number fails: with 3, the third call gets the error and the fourth runs. The
  // failing operation is traced too.
  return plan.operations == plan.fail_operation ? ErrorOfKind(operation) : 0;
}

bool InjectedAllocationFailure() {
  LoadPlan();
  Trace(kAllocateOperation, 0);
  // Allocations have their own count, so they never shift the numbers of file operations, though
  // both share the trace.
  ++plan.allocations;
  return plan.allocations == plan.fail_allocation;
}

int64_t InjectedMemoryFigure() {
  LoadPlan();
  return plan.memory_figure;
}

}  // namespace tarvinex

#endif  // TARVINEX_FAULT_INJECTION
