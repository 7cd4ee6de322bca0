// Preconditions a caller could break, checked in the builds that run the tests under the
// sanitizers (TAVREL_CHECK_CONTRACTS), and compiled out of the program users run, whose hot
// paths they would slow. A broken one names itself on standard error and aborts.
#pragma once

#ifdef TAVREL_CHECK_CONTRACTS
#include <cstdio>
#include <cstdlib>

#define TAVREL_EXPECTS(condition)                                                              \
  ((condition) ? static_cast<void>(0)                                                          \
               : (std::fprintf(stderr, "%s:%d: precondition failed: %s\n", __FILE__, __LINE__, \
                               #condition),                                                    \
                  std::abort()))
#else
#define TAVREL_EXPECTS(condition) static_cast<void>(0)
#endif
