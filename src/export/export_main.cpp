// tavrel-export: a sweep's d.out (and f.out beside it) as a Universal File Format dataset 58 for a
// shaker controller or an analysis program, or as a WAV file for a sound card.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "export/fields.hpp"
#include "export/output.hpp"
#include "export/sweep_files.hpp"
#include "export/uff58.hpp"
#include "export/wav.hpp"
#include "numtext/numtext.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;
using export_rows::number;
using export_rows::printable;
using export_rows::short_text;

// Printed to standard output ahead of help_text, and to standard error after each usage error's
// own message.
const char* const usage_lines =
    "usage: tavrel-export uff [--binary] [--units TEXT] [-o FILE] [FOLDER]\n"
    "       tavrel-export wav [-b 16|24|32] [--fade SECONDS] [-R] [-n] [-o FILE] [FOLDER]\n"
    "       tavrel-export -h | --help | --version\n";

// The defaults named here are set elsewhere, in struct options and at the end of parse_arguments,
// and have to be changed together with them.
const char* const help_text =
    "\n"
    "Reads the d.out and f.out that tavrel wrote in FOLDER (default: this folder; or a file of\n"
    "d.out's form, with f.out beside it) and writes the sweep in another form. Every row is\n"
    "checked first; a file that is not a sweep's is refused with the row and what to do, and\n"
    "the output file appears whole or not at all.\n"
    "\n"
    "uff   Universal File Format dataset 58, a time response (function type 1): the amplitudes\n"
    "      at even spacing from 0 s by the sweep's dt, real double precision, the sweep\n"
    "      described in its ID lines. Default FILE: sweep.uff.\n"
    "        --binary      the 58b form, 8-byte little-endian IEEE doubles (ASCII: 4E20.12)\n"
    "        --units TEXT  the amplitude's unit label, at most 20 characters (default NONE:\n"
    "                      the sweep's amplitude has no unit)\n"
    "wav   A WAV file at the sweep's own rate, 16 samples per period of its ending frequency.\n"
    "      Full scale is an amplitude of 1. Default FILE: sweep.wav.\n"
    "        -b 16|24|32     bits a sample (default 16; 32 is IEEE float); PCM rounded to the\n"
    "                        nearest step, not dithered\n"
    "        --fade SECONDS  a raised-cosine fade in and out over SECONDS: the first and last\n"
    "                        samples become 0, so the sound starts and ends without a click\n"
    "        -R              the sweep from its last sample to its first\n"
    "        -n              scale the sweep so that its peak is full scale; without it a peak\n"
    "                        beyond full scale is refused\n"
    "        --any-rate      write a rate that is not a whole number rounded in the header\n"
    "                        (for resampling, as wav.sh -r does); refused otherwise\n"
    "  -o FILE       the file to write\n"
    "  -h, --help    show this text and end\n"
    "  --version     show the version and end\n"
    "\n"
    "Status: 0 written, 1 refused (a message on standard error says why; no file is written),\n"
    "2 a usage error. See the manual page tavrel-export(1) and the README.\n";

// Set by on_stop and given by address to read_sweep. The exporters test it again after each
// reading, to tell a stop from a refusal. A volatile sig_atomic_t is a type that a signal handler
// may write.
volatile std::sig_atomic_t stop_signal = 0;

// Records the signal and leaves the cleaning up to the main flow, as a handler may do very little
// itself.
extern "C" void on_stop(int sig) {
  stop_signal = sig;
  // With the default action back, a second signal ends the process at once, and the raise in
  // stop_now ends it too instead of coming back here.
  std::signal(sig, SIG_DFL);
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "tavrel-export: %s\n%s", what.c_str(), usage_lines);
  return 2;
}

// Returns the status, so a caller can print the reason and end with one return statement.
int refused(const std::string& message) {
  std::fprintf(stderr, "tavrel-export: %s\n", message.c_str());
  return 1;
}

// Ends a run told to stop, as the signal would have ended it.
[[noreturn]] void stop_now() {
  // Neither a fatal raise nor std::exit runs the destructors of the callers' locals, so a caller
  // with an open output has to abandon it before coming here.
  std::fprintf(stderr, "tavrel-export: stopped: nothing was written\n");
  std::fflush(stderr);
  std::raise(stop_signal);
  // Reached only if raise returns, as it does when the signal is blocked. 130 is the shell's
  // status for an end by SIGINT, 128 + 2.
  std::exit(130);
}

struct options {
  std::string command;
  // The current folder, which parse_arguments replaces when a FOLDER is given.
  std::string input = ".";
  // Empty until -o sets it. An empty value after parsing selects the command's default name, which
  // is why -o refuses an empty one.
  std::string output;
  bool binary = false;
  std::string units = "NONE";
  int bits = 16;
  double fade = 0.0;
  bool reverse = false, scale = false, any_rate = false;
};

// Parses a number of seconds, a plain decimal; false where it is none.
bool parse_seconds(const char* text, double& seconds) {
  char* end = nullptr;
  errno = 0;
  seconds = std::strtod(text, &end);
  // Each test drops one kind of bad text: no number at all, something left over as in "0.5s", a
  // value out of a double's range, "inf" or "nan", and a negative number.
  return end != text && *end == '\0' && errno == 0 && std::isfinite(seconds) && seconds >= 0;
}

// Reads the command line into o; 0, or the status to end with.
int parse_arguments(int argc, char** argv, options& o, bool& done) {
  done = false;
  // Help and version are looked for in a pass of their own, so they win wherever they stand, even
  // after an unknown command or where -o would take its value: "uff -o -h" prints the help.
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "-h" || a == "--help") {
      std::fputs(usage_lines, stdout);
      std::fputs(help_text, stdout);
      // Status 0 alone also means "go on and export", so done tells main that the run is already
      // complete.
      done = true;
      return 0;
    }
    if (a == "--version") {
      std::printf("tavrel-export %s\n", TAVREL_VERSION);
      done = true;
      return 0;
    }
  }
  if (argc < 2) return usage_error("say what to make: uff or wav");
  o.command = argv[1];
  if (o.command != "uff" && o.command != "wav") {
    return usage_error("unknown command \"" + printable(o.command) + "\": uff or wav");
  }
  bool have_input = false;
  for (int k = 2; k < argc; ++k) {
    const std::string a = argv[k];
    const bool uff = o.command == "uff", wav = !uff;
    // Takes the next argument as the option's value and moves k past it, so the loop does not read
    // it again as an option or a FOLDER. It is false at the end of the line. A value may begin
    // with a dash: "-o -n" names a file "-n".
    const auto value = [&](std::string& out) {
      if (k + 1 >= argc) return false;
      out = argv[++k];
      return true;
    };
    std::string v;
    if (a == "-o") {
      if (!value(o.output) || o.output.empty()) return usage_error("-o needs a file name");
    } else if (uff && a == "--binary") {
      o.binary = true;
    } else if (uff && a == "--units") {
      if (!value(v)) return usage_error("--units needs a text");
      bool plain = !v.empty() && v.size() <= uff58::label_width;
      // Bytes from 0x80 on fail whether char is signed or not: as negative numbers they are below
      // 0x20, otherwise they are above 0x7e.
      for (const char c : v) plain = plain && c >= 0x20 && c < 0x7f;
      if (!plain) {
        return usage_error("--units takes 1 to 20 printable ASCII characters, not \"" +
                           printable(v) + "\"");
      }
      o.units = v;
    } else if (wav && a == "-b") {
      if (!value(v)) return usage_error("-b needs 16, 24 or 32");
      // 0 stands for an unsupported depth and is refused on the next line, so later code sees 16,
      // 24 or 32.
      o.bits = v == "16" ? 16 : v == "24" ? 24 : v == "32" ? 32 : 0;
      if (o.bits == 0) return usage_error("-b takes 16, 24 or 32, not \"" + printable(v) + "\"");
    } else if (wav && a == "--fade") {
      if (!value(v) || !parse_seconds(v.c_str(), o.fade)) {
        return usage_error("--fade takes a number of seconds, not \"" + printable(v) + "\"");
      }
    } else if (wav && a == "-R") {
      o.reverse = true;
    } else if (wav && a == "-n") {
      o.scale = true;
    } else if (wav && a == "--any-rate") {
      o.any_rate = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // An option of the other command ends here too, since each branch above tests the command
      // first: "uff -R" is an unknown option. A lone "-" is not an option and is taken as the
      // input's name.
      return usage_error("unknown option \"" + printable(a) + "\" for " + o.command);
    } else if (have_input) {
      return usage_error("one FOLDER only, not also \"" + printable(a) + "\"");
    } else {
      o.input = a;
      have_input = true;
    }
  }
  // The default name has no folder part, so the file goes to the current folder, not to the FOLDER
  // that is read.
  if (o.output.empty()) o.output = o.command == "uff" ? "sweep.uff" : "sweep.wav";
  return 0;
}

// Where d.out and f.out are, from FOLDER or a file of d.out's form.
export_rows::sweep_paths paths_of(const std::string& input) {
  export_rows::sweep_paths p;
  std::error_code ec;
  // With an error code the test does not throw. A path that does not exist counts as a file here,
  // and is left for the reading to deal with.
  if (fs::is_directory(input, ec)) {
    const bool here = input == "." || input == "./";
    // Joining an empty path adds the separator only where it is needed: "run1" and "run1/" both
    // give "run1/". For the current folder the prefix is empty, so messages say "d.out" and not
    // "./d.out".
    const std::string prefix = here ? "" : (fs::path(input) / "").string();
    p.d_out = prefix + "d.out";
    p.f_out = prefix + "f.out";
    p.folder = here ? "" : input;
  } else {
    p.d_out = input;
    const fs::path parent = fs::path(input).parent_path();
    // f.out is looked for beside the given file, whatever that file is called: "old/a.out" pairs
    // with "old/f.out", and a bare "a.out" with "f.out".
    p.f_out = parent.empty() ? "f.out" : (parent / "f.out").string();
    p.folder = parent.string();
  }
  // The escaped and shortened names are for messages and ID lines. They may differ from the real
  // paths, so files have to be opened by d_out and f_out.
  p.d_name = printable(p.d_out);
  p.f_name = printable(p.f_out);
  return p;
}

// Refuses an output that would replace one of the files it is made from.
bool output_is_input(const options& o, const export_rows::sweep_paths& p) {
  std::error_code ec;
  // Compares the files themselves, not their spelling, so a link or "./d.out" is recognised. An
  // output that does not exist yet gives false, and the error code keeps that from throwing.
  return fs::equivalent(o.output, p.d_out, ec) || fs::equivalent(o.output, p.f_out, ec);
}

// The date for the dataset's third ID line. SOURCE_DATE_EPOCH replaces the clock and selects UTC,
// so that the same input gives the same bytes on any machine: a value of 0 gives "01-Jan-70
// 00:00:00".
std::string date_line() {
  std::time_t now = std::time(nullptr);
  bool utc = false;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    now = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
    utc = true;
  }
  const std::tm* tm = utc ? std::gmtime(&now) : std::localtime(&now);
  // A fixed table indexed by tm_mon, which counts from 0, keeps the month names in English
  // whatever the locale.
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%s-%02d %02d:%02d:%02d", tm->tm_mday, months[tm->tm_mon],
                tm->tm_year % 100, tm->tm_hour, tm->tm_min, tm->tm_sec);
  return text;
}

// The sweep as ID lines 1 and 2 describe it.
void describe(const export_rows::sweep_found& s, std::string id[2]) {
  const std::string end = short_text(s.end_freq), lasting = short_text(s.duration);
  // This case has to come first: without f.out the starting frequency and the law are not known,
  // and the cases below use them.
  if (!s.has_f) {
    id[0] = "Sine sweep to " + end + " Hz in " + lasting + " s (no f.out: law and start unknown)";
  } else if (s.start_freq == s.end_freq) {
    id[0] = "Sine dwell at " + end + " Hz for " + lasting + " s";
  } else {
    id[0] = std::string(s.law == export_rows::sweep_law::log ? "Logarithmic" : "Linear") +
            " sine sweep, " + short_text(s.start_freq) + " Hz to " + end + " Hz in " + lasting +
            " s";
  }
  id[1] = "amplitude " + short_text(s.peak) + " (the rows' peak), " + std::to_string(s.rows) +
          " rows, " + short_text(s.rate) + " samples a second";
}

// Writes each amplitude as dataset 58's values, checking first that the form keeps its digits.
class uff_values : public export_rows::sample_sink {
 public:
  // Keeps references to the output and to the name, so both have to outlive this object.
  uff_values(export_out::output_file& out, bool binary, const std::string& d_name)
      : out_(out), binary_(binary), d_name_(d_name) {}
  // Holds the reason when take returns false, from a refused amplitude or a failed write.
  // export_uff prefers it to read_sweep's own message.
  std::string message;

  bool take(std::uint64_t index, const number& x, std::uint64_t line) override {
    if (binary_) {
      if (!uff58::double_keeps(x)) {
        return refuse(line, x, "whose six decimals a double cannot hold (from 2^33 on)",
                      "answer a smaller amplitude and scale the drive in the controller");
      }
      std::uint64_t bits;
      std::memcpy(&bits, &x.value, 8);
      unsigned char le[8];
      // Shifting takes the lowest byte first on any host, so the file is little-endian regardless
      // of the machine: 1.0, with the bits 0x3ff0000000000000, becomes six zero bytes, then f0 3f.
      for (int k = 0; k < 8; ++k) le[k] = static_cast<unsigned char>(bits >> (8 * k));
      return out_.write(le, 8, message);
    }
    if (!uff58::e20_12_keeps(x)) {
      return refuse(line, x, "which the ASCII form's 13 significant digits cannot hold",
                    "export it with --binary, whose doubles keep every row's digits");
    }
    // The extra byte has room for the newline that ends a full line.
    char text[uff58::value_width + 1];
    uff58::write_e20_12(x, text);
    std::size_t n = uff58::value_width;
    // The index counts from 0, so with four values a line the newline follows indexes 3, 7, 11 and
    // so on.
    if (index % uff58::values_a_line == uff58::values_a_line - 1) text[n++] = '\n';
    return out_.write(text, n, message);
  }

 private:
  // Returns false in every case, so take can fill the message and fail in one statement.
  bool refuse(std::uint64_t line, const number& x, const char* why, const char* instead) {
    message = "row " + std::to_string(line) + " of " + d_name_ + " holds the amplitude " +
              short_text(x.value) + ", " + why + ": " + instead;
    return false;
  }
  export_out::output_file& out_;
  bool binary_;
  const std::string& d_name_;
};

// For remarks on an export that has succeeded: unlike refused it gives no status, and the run
// still ends with 0.
void warn(const std::string& what) {
  std::fprintf(stderr, "tavrel-export: %s\n", what.c_str());
}

// Makes the dataset in one reading. The head comes first in the file but needs the row count, time
// step and peak, which are known only at the end, so a placeholder head is written, the values
// follow it, and the real head then replaces it in place.
int export_uff(const options& o, const export_rows::sweep_paths& paths) {
  export_out::output_file out;
  std::string message;
  uff58::dataset d;
  d.binary = o.binary;
  d.ordinate_label = "Amplitude";
  d.ordinate_units = o.units;
  const std::string placeholder = uff58::head(d);
  if (!out.open(o.output, message) || !out.write(placeholder, message)) return refused(message);
  uff_values values(out, o.binary, paths.d_name);
  export_rows::sweep_found s;
  if (!export_rows::read_sweep(paths, false, &values, s, message, &stop_signal)) {
    out.abandon();
    if (stop_signal != 0) stop_now();
    // The sink's message names the row and the remedy, so it goes first. Where it is empty, the
    // reading itself failed and message has the reason.
    return refused(values.message.empty() ? message : values.message);
  }
  // The peak is known only once every row has been read, so a silent sweep is found after its
  // values were written, and the output has to be abandoned.
  if (s.peak == 0.0) {
    out.abandon();
    return refused("every amplitude in " + paths.d_name +
                   " is 0: the sweep is silent (an amplitude below 0.0000005 prints as 0); run "
                   "tavrel again with a larger one");
  }
  std::string id[2];
  describe(s, id);
  d.id[0] = id[0];
  d.id[1] = id[1];
  d.id[2] = date_line();
  d.id[3] = "from " + paths.d_name + (s.has_f ? " and " + paths.f_name : std::string()) +
            ", by tavrel-export " TAVREL_VERSION;
  d.id[4] = "NONE";
  d.values = s.rows;
  d.dt = s.dt;
  const std::string head = uff58::head(d);
  // Catches a signal that came too late for the reading to end on it, before the output is
  // completed.
  if (stop_signal != 0) {
    out.abandon();
    stop_now();
  }
  // The new head has to be exactly as long as the placeholder, or it would overwrite the first
  // values or leave a gap before them. The tail goes after the last value, so write_at must not
  // move the place where write appends. The commit comes last, when every byte is in.
  if (head.size() != placeholder.size() || !out.write_at(0, head.data(), head.size(), message) ||
      !out.write(uff58::tail(d), message) || !out.commit(message)) {
    return refused(message);
  }
  if (!s.has_f) warn(s.f_missing + ": the ID lines give no law and no starting frequency");
  // The time step as a reader gets it back from the field. A step of 1/960 s is stored as
  // 1.04167E-03, so the reader's rate comes out about 3.2 ppm low, which the note shows as -3.2.
  const double stored = uff58::e13_5(s.dt);
  if (stored != s.dt) {
    char note[256];
    std::snprintf(note, sizeof note,
                  "note: record 7 holds the time step as %.5E s, the six significant digits "
                  "its field has: a reader's rate is %.3g ppm off the sweep's %s a second",
                  s.dt, (s.dt / stored - 1.0) * 1e6, short_text(s.rate).c_str());
    warn(note);
  }
  std::printf("tavrel-export: %s: dataset 58 (%s), %llu amplitudes from 0 s by %.5E s\n",
              printable(o.output).c_str(), o.binary ? "binary 58b" : "ASCII",
              static_cast<unsigned long long>(s.rows), s.dt);
  return 0;
}

// Writes each amplitude as a WAV sample: scaled, faded, rounded.
class wav_samples : public export_rows::sample_sink {
 public:
  wav_samples(export_out::output_file& out, const options& o, std::uint64_t rows, double gain,
              std::uint64_t fade)
      : out_(out), bits_(o.bits), rows_(rows), gain_(gain), fade_(fade) {}
  std::string message;

  bool take(std::uint64_t index, const number& x, std::uint64_t) override {
    // Passing the extra rows over also keeps from_end below from wrapping round. Returning true
    // lets the reading go on and count them, and export_wav then refuses on the different count.
    if (index >= rows_) return true;  // the file grew since it was read: refused after
    double v = gain_ == 1.0 ? x.value : x.value * gain_;
    if (fade_ != 0) {
      // The fade depends on the distance to the nearer end, so one curve serves both: of 1000
      // rows, index 998 is at distance 1, as index 1 is.
      const std::uint64_t from_end = rows_ - 1 - index;
      v = v * wav::fade_gain(index < from_end ? index : from_end, fade_);
    }
    wav::write_sample(v, bits_, block_ + held_);
    held_ += wav::bytes_a_sample(bits_);
    // Drains while a widest sample, 4 bytes, still has room, so the write above cannot overrun the
    // block. At 24 bits that is after 21845 samples, or 65535 bytes.
    if (held_ + 4 > sizeof block_) return drain();
    return true;
  }
  // Writes out what the block holds. take calls it when the block is full, and export_wav has to
  // call it once more after the reading, or the last samples would be missing.
  bool drain() {
    const bool ok = out_.write(block_, held_, message);
    held_ = 0;
    return ok;
  }

 private:
  export_out::output_file& out_;
  int bits_;
  std::uint64_t rows_;
  double gain_;
  std::uint64_t fade_;
  unsigned char block_[1 << 16];
  std::size_t held_ = 0;
};

// Reverses the samples of the file from offset on, in place, a block from each end at a time.
bool reverse_samples(export_out::output_file& out, std::uint64_t offset, std::uint64_t samples,
                     std::size_t width, std::string& message) {
  const std::size_t block = 8192;
  std::vector<unsigned char> a(block * width), b(block * width);
  std::uint64_t front = 0, back = samples;
  // Stops at one sample or none, as a middle sample is already in place. With 5 samples, k is 2:
  // samples 0 and 1 change places with 3 and 4, and sample 2 stays.
  while (back - front >= 2) {
    // At most half of what is left, so the two blocks never overlap.
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(block, (back - front) / 2));
    const std::uint64_t fa = offset + front * width, fb = offset + (back - k) * width;
    const std::size_t n = k * width;
    if (!out.read_at(fa, a.data(), n, message) || !out.read_at(fb, b.data(), n, message)) {
      return false;
    }
    // Each block's samples in reverse order, then the blocks swapped.
    for (std::size_t s = 0; s < k / 2; ++s) {
      for (std::size_t c = 0; c < width; ++c) {
        // Whole samples change places while the bytes within each keep their order, as reversing
        // those would change the values.
        std::swap(a[s * width + c], a[(k - 1 - s) * width + c]);
        std::swap(b[s * width + c], b[(k - 1 - s) * width + c]);
      }
    }
    // Both blocks were read before either is written, so nothing is overwritten before it is held
    // in memory.
    if (!out.write_at(fa, b.data(), n, message) || !out.write_at(fb, a.data(), n, message)) {
      return false;
    }
    front += k;
    back -= k;
  }
  return true;
}

// A gain as a signed level: 2 gives "+6.02 dB". The gain has to be above 0, which export_wav
// ensures by refusing a silent sweep first.
std::string decibels(double gain) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f dB", 20.0 * std::log10(gain));
  return text;
}

// Reads the sweep twice. The first reading writes nothing and finds the rate, rows and peak, from
// which every refusal, the gain, the fade and a final header follow. The second passes the samples
// through wav_samples. The output is not opened until the checks on the first reading have passed.
int export_wav(const options& o, const export_rows::sweep_paths& paths) {
  export_rows::sweep_found s;
  std::string message;
  if (!export_rows::read_sweep(paths, true, nullptr, s, message, &stop_signal)) {
    if (stop_signal != 0) stop_now();
    return refused(message);
  }
  const std::string rate = short_text(s.rate);
  // The rate is 16 times the ending frequency, so a downward sweep can start too high for it: from
  // 1000 Hz to 100 Hz the rate is 1600, which holds only what is below 800 Hz. Swept upward the
  // rate is 16000, and -R restores the direction. Without f.out the top frequency is unknown, and
  // a warning at the end says so.
  if (s.has_f && s.top_freq >= s.rate / 2) {
    const std::string top = short_text(s.top_freq), start = short_text(s.start_freq);
    return refused("the sweep reaches " + top + " Hz, but its samples, " + rate +
                   " a second, can hold only frequencies below " + short_text(s.rate / 2) +
                   " Hz (half their rate): above it they alias, and no sound made from them is "
                   "the sweep. Sweep upward instead, from " +
                   short_text(s.end_freq) + " Hz to " + start +
                   " Hz (sampled 16 times a period of " + start +
                   " Hz), and play it from its end: tavrel-export wav -R");
  }
  if (s.peak == 0.0) {
    return refused("every sample of " + paths.d_name +
                   " is 0: the sweep is silent (an amplitude below 0.0000005 prints as 0); run "
                   "tavrel again with a larger one");
  }
  if (s.peak > 1.0 && !o.scale) {
    return refused(
        "the sweep peaks at " + short_text(s.peak) +
        ", beyond full scale (1): answer an amplitude of at most 1, or scale it with -n");
  }
  if (!s.rate_whole && !o.any_rate) {
    return refused("the sweep's own rate, " + rate +
                   " samples a second, is not a whole number, which a WAV file needs: resample "
                   "it to a whole rate with SoX (wav.sh -r 48000)");
  }
  if (!wav::fits(o.bits, s.rows)) {
    return refused(std::to_string(s.rows) + " samples of " + std::to_string(o.bits) +
                   " bits are more than the 4 GiB a WAV file can describe: use -b 16, or a "
                   "shorter sweep");
  }
  // The fade in whole samples: 0.5 s at 16000 a second is 8000. Limiting it to half the rows keeps
  // the fade in and the fade out from overlapping.
  const auto fade = static_cast<std::uint64_t>(std::llround(o.fade * s.rate));
  if (fade > s.rows / 2) {
    return refused("a fade of " + short_text(o.fade) + " s in and out is longer than half the " +
                   short_text(s.last_time) + " s sweep");
  }
  const double whole_rate = std::round(s.rate);
  // The upper bound is the largest 32-bit unsigned number. It has to be tested before the cast in
  // the header call, since converting a double beyond the range is undefined.
  if (whole_rate < 1 || whole_rate > 4294967295.0) {
    return refused("the sweep's rate, " + rate + " a second, is beyond what a WAV file holds");
  }
  // Brings the peak to 1: a peak of 0.5 gives a gain of 2. The division relies on the refusal of a
  // zero peak above.
  const double gain = o.scale ? 1.0 / s.peak : 1.0;
  export_out::output_file out;
  const std::string head = wav::header(o.bits, static_cast<std::uint32_t>(whole_rate), s.rows);
  if (!out.open(o.output, message) || !out.write(head, message)) return refused(message);
  wav_samples samples(out, o, s.rows, gain, fade);
  // The second reading, for the samples: d.out alone, its pairing with f.out checked already.
  export_rows::sweep_found again;
  export_rows::sweep_paths d_alone = paths;
  d_alone.f_out.clear();
  if (!export_rows::read_sweep(d_alone, false, &samples, again, message, &stop_signal)) {
    out.abandon();
    if (stop_signal != 0) stop_now();
    return refused(samples.message.empty() ? message : samples.message);
  }
  // The header's length, the fade and the gain all come from the first reading, so a second one
  // with another row count or peak would not match them.
  if (again.rows != s.rows || again.peak != s.peak) {
    out.abandon();
    return refused(paths.d_name +
                   " changed while it was read (another program writing it?): "
                   "export it again once it is whole");
  }
  if (stop_signal != 0) {
    out.abandon();
    stop_now();
  }
  // The order matters: the last block has to be in the file before the samples are reversed there,
  // and the reversal has to be done before the commit. The header's size is the offset, so the
  // header itself stays in place.
  if (!samples.drain() ||
      (o.reverse &&
       !reverse_samples(out, head.size(), s.rows, wav::bytes_a_sample(o.bits), message)) ||
      !out.commit(message)) {
    // A failed drain leaves its reason in the sink, a failed reversal or commit in message.
    return refused(samples.message.empty() ? message : samples.message);
  }
  if (!s.has_f) {
    warn(s.f_missing + ": whether its samples hold the sweep's highest frequency is not checked");
  }
  std::string said =
      printable(o.output) + ": " + std::to_string(s.rows) + " samples at " + rate + " a second";
  if (!s.rate_whole) said += " (written as " + short_text(whole_rate) + " in the header)";
  said += o.bits == 32 ? ", 32-bit float" : ", " + std::to_string(o.bits) + "-bit";
  if (o.scale) said += ", scaled by " + decibels(gain);
  if (fade != 0) said += ", faded in and out over " + short_text(o.fade) + " s";
  if (o.reverse) said += ", reversed";
  if (s.has_f) said += "; the sweep reaches " + short_text(s.top_freq) + " Hz";
  std::printf("tavrel-export: %s\n", said.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  bool done = false;
  if (const int status = parse_arguments(argc, argv, o, done); status != 0 || done) return status;
  // Installed once the arguments are accepted and before any file is read, so a stop during the
  // export goes through stop_signal.
  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
  const export_rows::sweep_paths paths = paths_of(o.input);
  // Has to come before either exporter runs, as both go on to open the output.
  if (output_is_input(o, paths)) {
    return refused(printable(o.output) +
                   " is one of the files the sweep is read from: name another with -o");
  }
  return o.command == "uff" ? export_uff(o, paths) : export_wav(o, paths);
}
