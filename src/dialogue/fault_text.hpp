// The words of a fault of the files, as the run says it on standard error: what failed, what
// another program did, and what the data files then hold, with a remedy where they need one.
#pragma once

#include <string>

#include "history/history_files.hpp"

// Text from outside the program (another program's name), safe to print: every byte that is
// not a printable ASCII character is shown escaped, as \n, \t, \r or three octal digits
// (\033), and a backslash as \\.
std::string printable(const char* text);

// What the fault is and what the files hold after it, in one line.
std::string file_fault(const history_fault& fault);
