#ifndef TARVINEX_TESTS_SANITIZER_BUILD_H_
#define TARVINEX_TESTS_SANITIZER_BUILD_H_

// Defines TARVINEX_UNDER_ASAN in a build under AddressSanitizer, which
// reserves far more address space than any memory limit a test sets.
#if defined(__SANITIZE_ADDRESS__)
#define TARVINEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVINEX_UNDER_ASAN 1
#endif
#endif

#endif  // TARVINEX_TESTS_SANITIZER_BUILD_H_
