// The console dialogue: the entry point and the order of the run.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "dialogue/answers.hpp"
#include "dialogue/fault_text.hpp"
#include "dialogue/limits.hpp"
#include "history/history.hpp"
#include "numtext/numtext.hpp"
#include "os/os.hpp"
#include "sweep/sweep.hpp"
#include "version.hpp"

namespace {

// The transcript, gathered here and handed to standard output in one write at each prompt, before
// the sweep and before anything is said on standard error, so that the two keep their order.
struct transcript_buffer {
  char text[4096];
  std::size_t used = 0;
  int err = 0;  // errno of the first failed write, reported when the run ends
};
transcript_buffer transcript;

// Notes the first failure of the transcript, to be reported when the run ends.
void note_transcript(os_result wrote) {
  if (transcript.err == 0) transcript.err = wrote.err;
}

// Hands the transcript gathered so far to standard output.
void flush_transcript() {
  const std::size_t n = transcript.used;
  transcript.used = 0;
  if (n != 0) note_transcript(os_write_stream(1, transcript.text, n));
}

// The n bytes of text, added to the transcript.
void say(const char* text, std::size_t n) {
  if (transcript.used + n > sizeof transcript.text) flush_transcript();
  if (n > sizeof transcript.text) {
    note_transcript(os_write_stream(1, text, n));
    return;
  }
  std::memcpy(transcript.text + transcript.used, text, n);
  transcript.used += n;
}

void say(const char* text) {
  say(text, std::strlen(text));
}

// A report with one "%lf" in it: before, the number, after.
void say_real(const char* before, double v, const char* after) {
  char number[fixed6_max];
  say(before);
  say(number, format_fixed6(v, number));
  say(after);
}

// Prompts are shown in full before the program waits for the answer.
void ask(const char* prompt) {
  say(prompt);
  flush_transcript();
}

// Writes the parts, one after another, to standard error. Asks for no memory.
void tell(std::initializer_list<const char*> parts) {
  for (const char* part : parts) os_write_stream(2, part, std::strlen(part));
}

// Names a failure on standard error, after the transcript that led to it.
void complain(const char* message) {
  flush_transcript();
  tell({"\ntavrel: ", message, "\n"});
}

// errno of a failed read of standard input (other than its end), or 0.
int input_err = 0;

// Standard input, read unbuffered by stdio: the reader keeps what a read did not take. An
// error other than the end of the input is noted, then taken as the end.
std::size_t read_stdin(char* buf, std::size_t cap) {
  std::size_t got = 0;
  const os_result read = os_read_input(buf, cap, got);
  if (!read && input_err == 0) input_err = read.err;
  return got;
}

// Tells the user what stopped the run, lets a console window stay open until it has been
// read, and gives the exit status of a failed run. Asks for no memory of its own.
int give_up(const char* message) {
  complain(message);
  ask("\n Press any key to exit.");
  os_wait_for_key();
  return 1;
}

int give_up(const std::string& message) {
  return give_up(message.c_str());
}

// Said when the run cannot have the memory it needs; a plain text, as making one could fail.
const char* const out_of_memory =
    "not enough memory for the rows waiting to be written; no file was touched";

// The title block.
void show_title() {
  say("\n\n  tavrel, ver " TAVREL_VERSION " \n");
  say("\n by tavrel developers ");
  say("\n    https://tavrel.example.org ");
  say("\n This program generates a sine sweep time history.");
  say("\n");
}

// The five answers, each asked for and read in turn. A failed read of standard input ends
// the questions there: the answers after it are not the user's.
sweep_request ask_questions(answer_reader& answers) {
  sweep_request req;
  const struct {
    const char* prompt;
    double* field;
  } reals[] = {{"\n\n enter starting frequency (Hz)  ", &req.start_freq},
               {"\n enter ending   frequency (Hz)  ", &req.end_freq},
               {"\n\n enter amplitude  ", &req.amplitude},
               {"\n enter duration (sec)  ", &req.duration}};
  for (const auto& q : reals) {
    ask(q.prompt);
    answers.read_double(*q.field);
    if (input_err != 0) return req;
  }
  ask("\n enter sweep type:  1=log 2=linear  ");
  answers.read_int(req.type);
  return req;
}

// The plan reports; the count and the rate only where there is a count.
void report_plan(const sweep_request& req, const sweep_plan& plan) {
  say_real("\n\n number of octaves = ", plan.octaves, " \n");
  say_real("\n dt = ", plan.dt, " sec");
  if (!plan.counted) return;
  char count[16];
  say("\n ntimes = ");
  say(count, format_count(plan.ntimes, count));
  say(" ");
  if (is_log(req)) say_real("\n\n sweep rate = ", plan.rate, " octaves/sec \n");
}

// Why the request cannot be swept, or "" when it can. A sweep that cannot fit is refused
// before its first row rather than left to fill the disk or meet the file size limit midway.
// The sizes are the least the rows can take, so no sweep that fits is refused; one that passes
// and still does not fit is stopped by the write that fails. The files were emptied before the
// questions, so that a run stopped at a question leaves none of an earlier run's rows to be
// mistaken for its own; no row goes into them.
std::string refusal(const sweep_plan& plan, const history_files& files) {
  if (!plan.counted) {
    char quotient[64];
    std::snprintf(quotient, sizeof quotient, "%.17g", plan.quotient);
    return std::string("the request gives no usable sample count: duration / dt = ") + quotient +
           ", and a count must be at least 0 and below 4294967296; no row was written";
  }
  const std::uint64_t rows = std::uint64_t{plan.ntimes} + 1;
  room_shortfall room;
  if (!room_for_rows(files, rows, room)) {
    return std::string("not enough free space for ") + room.names + ": the " +
           std::to_string(rows) + " rows of the sweep need at least " + std::to_string(room.need) +
           " bytes, and " + std::to_string(room.room) + " bytes are free; no row was written";
  }
  std::uint64_t limit = 0, need = 0;
  if (file_size_short(rows, limit, need)) {
    return "the file size limit is " + std::to_string(limit) + " bytes, and the " +
           std::to_string(rows) + " rows of f.out need at least " + std::to_string(need) +
           " bytes; no row was written";
  }
  return "";
}

// Writes every sample and closes the files. A signal that ends the program is held off until
// the files end at a sample boundary and are closed, and then ends it. False, with the files'
// fault set, when they could not be written.
bool write_sweep(const sweep_request& req, const sweep_plan& plan, sweep_state& state,
                 history_files& files) {
  // Nothing is said during the sweep: what was said is out before a signal can end it.
  flush_transcript();
  set_sweep(files, req, plan);
  os_hold_ending_signals();
  for_each_batch(req, plan, state, [&files](const double* numbers, std::size_t count) {
    return os_ending_signal_noted() == 0 && write_batch(files, numbers, count);
  });
  const bool written = end_history(files);
  // A signal noted ends the run as the hold is released: what went wrong is said before.
  if (!written && os_ending_signal_noted() != 0) complain(file_fault(files.fault).c_str());
  os_release_ending_signals();
  return written;
}

// The summary: the total, and the files, complete and closed, to be plotted.
void show_summary(const sweep_state& state) {
  say_real("\n\n cycles= ", state.cycles, " \n");
  say("\n Output files: \n");
  say("\n    d.out - time(sec)  amplitude ");
  say("\n    f.out - time(sec)  spectral freq (Hz)  sine argument freq (Hz) \n");
  say("\n Please call the output files into your own plotting program. \n");
  ask("\n Press any key to exit.");
}

// Why the run cannot have the stack it needs, or "" when it can.
std::string stack_shortfall() {
  std::uint64_t limit = 0;
  if (!stack_short(limit)) return "";
  return "the stack size limit is " + std::to_string(limit) + " bytes, and the run needs " +
         std::to_string(stack_needed) + " (ulimit -s " + std::to_string(stack_needed >> 10) +
         "); no file was touched";
}

// The files' rows in waiting and the answers' text: static, as they are too large for a
// small stack.
history_files files;
answer_reader answers(read_stdin);

int run() {
  show_title();
  if (const std::string why = stack_shortfall(); !why.empty()) return give_up(why);
  // Everything the run allocates, before the first file is touched.
  if (!reserve_history(files)) return give_up(out_of_memory);
  // Before the first question: the files exist, emptied, even if the run stops at a question.
  if (!open_history(files)) return give_up(file_fault(files.fault));
  const sweep_request req = ask_questions(answers);
  if (input_err != 0) {
    close_history(files);
    return give_up(std::string("standard input: ") + std::strerror(input_err) +
                   "; no row was written");
  }
  const sweep_plan plan = make_plan(req);
  report_plan(req, plan);
  if (const std::string why = refusal(plan, files); !why.empty()) {
    close_history(files);
    return give_up(why);
  }
  sweep_state state;
  if (!write_sweep(req, plan, state, files)) return give_up(file_fault(files.fault));
  show_summary(state);
  os_wait_for_key();
  return 0;
}

// A transcript that could not be written is a failed run, reported as the standard tools do.
int check_transcript(int status) {
  flush_transcript();
  if (transcript.err == 0) return status;
  tell({"tavrel: standard output: ", std::strerror(transcript.err), "\n"});
  return 1;
}

// The usage lines, which --help opens with and a refused argument is followed by.
#define TAVREL_USAGE "usage: tavrel\n       tavrel -h | --help | --version\n"

// What --help says: what the run asks and writes, and where the manual is.
const char* const help_text = TAVREL_USAGE
    "\n"
    "Generates a sine sweep time history. Run without arguments, it asks five questions:\n"
    "the starting and ending frequencies (Hz), the amplitude, the duration (s) and the\n"
    "sweep type (1 logarithmic, 2 linear). It then writes, in the working directory,\n"
    "  d.out  time (s), amplitude\n"
    "  f.out  time (s), spectral frequency (Hz), sine argument frequency (Hz)\n"
    "and an empty a.out, replacing any earlier d.out, a.out and f.out, and waits for a key.\n"
    "\n"
    "Options (they touch no file):\n"
    "  -h, --help  show this text and end\n"
    "  --version   show the version and end\n"
    "\n"
    "The manual: man tavrel, or the README (README.txt beside tavrel.exe on Windows).\n";

const char* const usage_lines = TAVREL_USAGE;

// The exit status of a usage error, as the standard tools give it.
constexpr int usage_error = 2;

// Answers -h, --help and --version, and refuses any other argument, before anything else is done:
// an argument given by mistake must not cost the files that a run empties. Gives the exit
// status. Not inlined: its strings would take stack in main of every run, which a run with the
// least stack it can start with does not have.
[[gnu::noinline]] int answer_arguments(int argc, char** argv) {
  const std::string word = argv[1];
  const bool help = word == "-h" || word == "--help";
  if (argc == 2 && help) {
    say(help_text);
    return 0;
  }
  if (argc == 2 && word == "--version") {
    say("tavrel " TAVREL_VERSION "\n");
    return 0;
  }
  // The word refused: the first, or the one after an option that takes none.
  const std::string named = printable(argv[help || word == "--version" ? 2 : 1]);
  tell({"tavrel: unknown argument '", named.c_str(), "'; no file was touched\n", usage_lines});
  return usage_error;
}

}  // namespace

int main(int argc, char** argv) {
  os_settle_process();
  return check_transcript(argc > 1 ? answer_arguments(argc, argv) : run());
}
