// The console dialogue: the entry point and the order of the run.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "answers.hpp"
#include "history.hpp"
#include "keywait.hpp"
#include "numtext.hpp"
#include "sweep.hpp"

namespace {

void say(const char* text) {
  std::fputs(text, stdout);
}

// A report with one "%lf" in it: before, the number, after.
void say_real(const char* before, double v, const char* after) {
  char number[fixed6_max];
  say(before);
  std::fwrite(number, 1, format_fixed6(v, number), stdout);
  say(after);
}

// Prompts are shown in full before the program waits for the answer.
void ask(const char* prompt) {
  say(prompt);
  std::fflush(stdout);
}

// Standard input, read unbuffered by stdio: the reader keeps what a read did not take.
std::size_t read_stdin(char* buf, std::size_t cap) {
  for (;;) {
#ifdef _WIN32
    const int n = _read(0, buf, static_cast<unsigned>(cap));
#else
    const ssize_t n = read(0, buf, cap);
#endif
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0 || errno != EINTR) return 0;
  }
}

// Tells the user what stopped the run, lets a console window stay open until it has been
// read, and gives the exit status of a failed run.
int give_up(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "\ntavrel: %s\n", message.c_str());
  std::fflush(stderr);
  ask("\n Press any key to exit.");
  wait_for_key();
  return 1;
}

std::string file_fault(const history_fault& fault) {
  return std::string(fault.creating ? "cannot create " : "cannot write ") + fault.name + ": " +
         std::strerror(fault.err);
}

int run() {
  say("\n\n  tavrel, ver 1.0 \n");
  say("\n by tavrel developers ");
  say("\n    https://tavrel.example.org ");
  say("\n This program generates a sine sweep time history.");
  say("\n");

  // Before the first question: the files exist, emptied, even if the run stops at a question.
  history_files files;
  if (!open_history(files)) return give_up(file_fault(files.fault));

  answer_reader answers(read_stdin);
  sweep_request req;
  ask("\n\n enter starting frequency (Hz)  ");
  answers.read_double(req.start_freq);
  ask("\n enter ending   frequency (Hz)  ");
  answers.read_double(req.end_freq);
  ask("\n\n enter amplitude  ");
  answers.read_double(req.amplitude);
  ask("\n enter duration (sec)  ");
  answers.read_double(req.duration);
  ask("\n enter sweep type:  1=log 2=linear  ");
  answers.read_int(req.type);

  const sweep_plan plan = make_plan(req);
  say_real("\n\n number of octaves = ", plan.octaves, " \n");
  say_real("\n dt = ", plan.dt, " sec");
  if (!plan.counted) {
    close_history(files);
    char quotient[64];
    std::snprintf(quotient, sizeof quotient, "%.17g", plan.quotient);
    return give_up(std::string("the request gives no usable sample count: duration / dt = ") +
                   quotient + ", and a count must be at least 0 and below 4294967296;" +
                   " nothing was written");
  }
  char count[16];
  say("\n ntimes = ");
  std::fwrite(count, 1, format_count(plan.ntimes, count), stdout);
  say(" ");
  if (is_log(req)) say_real("\n\n sweep rate = ", plan.rate, " octaves/sec \n");

  // A sweep that cannot fit is refused before its first row rather than left to fill the
  // disk. The estimate is the least the rows can take, so no sweep that fits is refused; one
  // that passes and still fills the disk is stopped by the write that fails.
  const std::uint64_t rows = std::uint64_t{plan.ntimes} + 1;
  const std::uint64_t need = rows * smallest_row_bytes;
  std::uint64_t room = 0;
  if (free_room(room) && need > room) {
    close_history(files);
    return give_up("not enough free space in the working folder: the " + std::to_string(rows) +
                   " rows of the sweep need at least " + std::to_string(need) + " bytes, and " +
                   std::to_string(room) + " bytes are free; nothing was written");
  }

  // A 64-bit index: a 32-bit one would wrap and never pass an ntimes of 2^32 - 1.
  sweep_state state;
  for (std::uint64_t i = 0; i <= plan.ntimes; ++i) {
    const sweep_sample s = make_sample(req, plan, state, static_cast<std::uint32_t>(i));
    if (!write_sample(files, s)) break;
  }
  // Every row on disk before the wait: a window closed at the prompt loses nothing.
  if (!flush_history(files)) {
    close_history(files);
    return give_up(file_fault(files.fault));
  }

  say_real("\n\n cycles= ", state.cycles, " \n");
  say("\n Output files: \n");
  say("\n    d.out - time(sec)  amplitude ");
  say("\n    f.out - time(sec)  spectral freq (Hz)  sine argument freq (Hz) \n");
  say("\n Please call the output files into your own plotting program. \n");
  ask("\n Press any key to exit.");
  wait_for_key();

  if (!close_history(files)) {
    std::fprintf(stderr, "\ntavrel: %s\n", file_fault(files.fault).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  return run();
}
