// Signals that end the program (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, a CPU time limit and the
// like), held off while the history
// files are written: the run then stops at a sample boundary, the files are closed with whole
// rows of the same samples, and only then does the program end of that signal, so that the
// shell still sees what ended it.
#pragma once

// From now on an ending signal is noted instead of ending the program. A signal the program
// was started to ignore (nohup) stays ignored.
void hold_stops();

// The ending signal noted since hold_stops, or 0.
int stop_noted();

// Puts the signals' earlier actions back; a signal noted meanwhile then ends the program.
void release_stops();

// Makes the process fit to run whatever it was started with: each closed standard stream is
// opened on the null device (so that no file the program opens can take its place), and a
// write past the file size limit fails with an error instead of killing the process.
void settle_process();
