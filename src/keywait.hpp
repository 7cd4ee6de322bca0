// The final key wait, read from the terminal itself rather than from standard input.
#pragma once

// Waits for one new key press at the terminal: input typed before the call is discarded, the
// key is not echoed and needs no line end. Returns at once where there is no terminal. The
// terminal's settings are restored on every way out, a signal that ends the wait included.
void wait_for_key();
