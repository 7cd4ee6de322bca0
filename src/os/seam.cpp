// The seam for faults: the calls that write, reserve, cut and close the output files, as the
// family's files (posix/files.cpp, win/os_win.cpp) give them, replaceable by a test.
#include "os.hpp"

namespace {

// Constant-initialized in the family's file, so ready before this is made.
os_file_calls calls = os_system_calls();

}  // namespace

os_file_calls& os_calls() {
  return calls;
}
