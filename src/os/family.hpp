// What each family's files (posix/files.cpp, win/os_win.cpp) give the shared seam (seam.cpp):
// the system's own calls for the output files. Internal to src/os/.
#pragma once

#include "os.hpp"

// Constant-initialized where it is defined, so ready before any code of the program runs.
extern const os_file_calls os_family_calls;
