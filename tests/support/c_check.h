/* The C test programs' one check: a failed condition is reported with its place and
 * counted, and the program goes on, so that one run shows every failure. main returns
 * CheckFailures() != 0. */
#ifndef TESTS_SUPPORT_C_CHECK_H
#define TESTS_SUPPORT_C_CHECK_H

#include <stdio.h>

static int check_failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++check_failures;                                                             \
    }                                                                               \
  } while (0)

static inline int CheckFailures(void) {
  return check_failures;
}

#endif /* TESTS_SUPPORT_C_CHECK_H */
