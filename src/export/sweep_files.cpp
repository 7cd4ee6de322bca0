// Reading a sweep's files: both a row at a time, side by side, in one pass.
#include "export/sweep_files.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "export/lines.hpp"

namespace export_rows {
namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::string row_of(std::uint64_t line, const std::string& name) {
  return "row " + std::to_string(line) + " of " + name;
}

std::string quoted(std::string_view line) {
  std::string q(1, '"');
  q += printable(line);
  q += '"';
  return q;
}

// The message for a row that is not one of the sweep's: what it holds and what to do.
std::string bad_row(const std::string& name, std::uint64_t line, std::string_view text,
                    const row_fields& row, std::size_t want, const char* columns) {
  const std::string where = row_of(line, name);
  if (row.count == 0) return where + " is empty: " + columns + " stand on every row; remove it";
  if (row.worst == field_kind::nonfinite) {
    return where + " holds " + quoted(text) +
           ", not a number: the answers made no sweep (an answer that is not a plain number, "
           "such as 20k, is read as far as it goes and every later one as 0); run tavrel again "
           "with plain numbers (20000, 2e4)";
  }
  const bool decimal_comma =
      text.find(';') != std::string_view::npos && text.find(',') != std::string_view::npos;
  if (decimal_comma) {
    return where + " holds " + quoted(text) +
           ": numbers with a decimal comma; save the file with the point as the decimal "
           "separator (a spreadsheet's language English (USA))";
  }
  if (row.worst == field_kind::text) {
    return where + " holds " + quoted(text) + ", which is not " + std::to_string(want) +
           " numbers (" + columns + ")";
  }
  std::string msg = where + " holds " + std::to_string(row.count) + " numbers, " + quoted(text) +
                    ", where its rows hold " + std::to_string(want) + " (" + columns + ")";
  if (want == 2 && row.count == 3) msg += ": is it an f.out?";
  return msg;
}

// One of the two files, read a row at a time.
struct side {
  const std::string& name;
  std::size_t want;     // numbers a row
  const char* columns;  // what they are, for messages
  line_reader lines;
  std::uint64_t rows = 0;  // rows of numbers read
  std::string header;
  row_fields row;
  bool torn = false;     // the file ends in a row cut short
  bool spelled = false;  // its first row's numbers are spelled as "%lf" spells them

  side(const std::string& n, std::size_t w, const char* c, std::FILE* f)
      : name(n), want(w), columns(c), lines(f) {}

  // Whether the row just split, the file's last and with no line end after it, is whole: as
  // many numbers as a row holds, spelled as the file's first row (a torn "0.19" of "0.195299"
  // is not). Some tools end a file without a line end; a stopped run's torn row is refused.
  bool whole_unended(const char* b, const char* e) {
    split_row(b, e, row, max_fields);
    if (row.count != want || row.worst != field_kind::number) return false;
    for (std::size_t k = 0; k < want && spelled; ++k) {
      if (!row.numbers[k].fixed6) return false;
    }
    return true;
  }

  // The next row of numbers into row: 1, or 0 at the end, or -1 with message set.
  int next(std::string& message, std::size_t parsed = max_fields) {
    std::string_view text;
    while (lines.next(text)) {
      split_row(text.data(), text.data() + text.size(), row,
                lines.number() == 1 ? max_fields : parsed);
      if (lines.torn() && !whole_unended(text.data(), text.data() + text.size())) {
        torn = true;  // counted as torn, not read
        return 0;
      }
      if (row.count == want && row.worst == field_kind::number) {
        if (rows == 0) {
          spelled = true;
          for (std::size_t k = 0; k < want; ++k) spelled = spelled && row.numbers[k].fixed6;
        }
        ++rows;
        return 1;
      }
      // Words where the first row stands: a header, taken as one where the rows below it are
      // numbers.
      if (lines.number() == 1 && row.worst == field_kind::text) {
        header = std::string(text);
        continue;
      }
      message = bad_row(name, lines.number(), text, row, want, columns);
      return -1;
    }
    if (lines.error() != 0) {
      message = "cannot read " + name + ": " + std::strerror(lines.error());
      return -1;
    }
    return 0;
  }

  // The next row's first field only, into time_text, the rest unread: as next().
  int next_time(std::string& message) {
    std::string_view text;
    if (!lines.next(text)) {
      if (lines.error() == 0) return 0;
      message = "cannot read " + name + ": " + std::strerror(lines.error());
      return -1;
    }
    if (lines.torn()) {
      if (!whole_unended(text.data(), text.data() + text.size())) {
        torn = true;
        return 0;
      }
      time_text = row.first;
      ++rows;
      return 1;
    }
    const char* p = text.data();
    const char* e = p + text.size();
    while (p < e && is_separator(*p)) ++p;
    const char* b = p;
    while (p < e && !is_separator(*p)) ++p;
    time_text = std::string_view(b, static_cast<std::size_t>(p - b));
    ++rows;
    return 1;
  }
  std::string_view time_text;

  // Counts the whole rows after the one last read; false with message on a read error.
  bool count_rest(std::string& message) {
    if (lines.torn()) return true;  // its last row, with no line end, was read already
    std::uint64_t more = 0;
    if (!lines.count_rest(more)) {
      message = "cannot read " + name + ": " + std::strerror(lines.error());
      return false;
    }
    rows += more;
    torn = lines.torn();
    return true;
  }
};

// The range [lo, hi] of steps D (in millionths of a second) that put every row's time within
// half a millionth of i * D, narrowed one row at a time.
struct step_range {
  double lo = 0.0, hi = HUGE_VAL;
  // Takes row i's time (in millionths); false where no step puts it there beside the others.
  bool take(std::uint64_t i, double micros) {
    // Half a millionth, and the roundings of the quotients and of a time past 2^53 millionths.
    const double half = 0.5 + 1e-6 + std::fabs(micros) * 1e-15;
    const double n = static_cast<double>(i);
    const double low = (micros - half) / n, high = (micros + half) / n;
    if (low > lo) lo = low;
    if (high < hi) hi = high;
    return lo <= hi;
  }
};

double micros_of(const number& n) {
  return n.fixed6 ? static_cast<double>(n.millionths) * (n.negative ? -1.0 : 1.0) : n.value * 1e6;
}

// The run's step within [lo, hi] seconds: a whole rate where one lies there, else the ending
// frequency of fewest decimals.
void settle_step(sweep_found& found) {
  const double rate_lo = 1.0 / found.dt_hi, rate_hi = 1.0 / found.dt_lo;
  const double whole = std::round(2.0 / (found.dt_lo + found.dt_hi));
  double end_freq;
  if (whole >= rate_lo * (1 - 1e-12) && whole <= rate_hi * (1 + 1e-12) && whole > 0) {
    found.rate_whole = true;
    end_freq = whole / 16.0;
  } else {
    const double lo = rate_lo / 16.0, hi = rate_hi / 16.0, mid = (lo + hi) / 2.0;
    end_freq = mid;
    for (int decimals = 0; decimals <= 12; ++decimals) {
      char text[64];
      std::snprintf(text, sizeof text, "%.*f", decimals, mid);
      const double f = std::strtod(text, nullptr);
      if (f >= lo && f <= hi) {
        end_freq = f;
        break;
      }
    }
  }
  found.end_freq = end_freq;
  found.dt = (1.0 / end_freq) / 16.0;
  found.rate = 16.0 * end_freq;
  found.duration = found.last_time;
  const double ntimes = static_cast<double>(found.rows - 1);
  for (int decimals = 0; decimals <= 9; ++decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, found.last_time + found.dt / 2);
    const double d = std::strtod(text, nullptr);
    if (std::trunc(d / found.dt) == ntimes) {
      found.duration = d;
      break;
    }
  }
}

std::string stopped_run(const sweep_paths& paths, std::uint64_t d_rows, bool d_torn,
                        std::uint64_t f_rows, bool f_torn) {
  const auto holds = [](const std::string& name, std::uint64_t rows, bool torn) {
    return name + " holds " + std::to_string(rows) + " whole rows" +
           (torn ? " and a torn last row" : "");
  };
  std::string msg =
      holds(paths.d_name, d_rows, d_torn) + ", " + holds(paths.f_name, f_rows, f_torn) + ": ";
  const std::uint64_t both = d_rows < f_rows ? d_rows : f_rows;
  if (both == 0) {
    return msg + "they are not the rows of one sweep (a run stopped before its first rows?); " +
           "run tavrel again";
  }
  return msg + "the files of a run that was stopped (kill -9, a crash) before it ended. " +
         even_remedy(paths, both) + "; then export again";
}

std::string not_paired(const sweep_paths& paths, std::uint64_t f_line, std::string_view f_time,
                       std::uint64_t d_line, const number& d_time) {
  return row_of(f_line, paths.f_name) + " holds the time " + quoted(f_time) + " where " +
         row_of(d_line, paths.d_name) + " holds " + short_text(d_time.value) +
         ": they are not the rows of one sweep (a run's f.out beside another's d.out?); run "
         "tavrel again";
}

}  // namespace

std::string even_remedy(const sweep_paths& paths, std::uint64_t rows) {
  const std::string n = std::to_string(rows);
  const std::string in = paths.folder.empty() ? "" : " (in " + paths.folder + ")";
#ifdef _WIN32
  return "Cut both to the " + n + " rows both hold whole" + in +
         ", in PowerShell: Get-Content d.out -TotalCount " + n +
         " | Set-Content d.even; Move-Item -Force d.even d.out, and the same for f.out";
#else
  return "Count the whole rows of each (wc -l d.out f.out, which counts no torn row) and cut "
         "both to the smaller count, which keeps whole rows only" +
         in + ": head -n " + n + " d.out > d.even && mv d.even d.out, and the same for f.out";
#endif
}

bool read_sweep(const sweep_paths& paths, bool every_frequency, sample_sink* sink,
                sweep_found& found, std::string& message, const volatile std::sig_atomic_t* stop) {
  found = sweep_found{};
  errno = 0;
  file_ptr d(std::fopen(paths.d_out.c_str(), "rb"));
  if (!d) {
    const int e = errno;
    message = e == ENOENT ? "no " + paths.d_name +
                                ": there is no sweep to export (tavrel writes d.out and f.out "
                                "in the folder it runs in)"
                          : "cannot read " + paths.d_name + ": " + std::strerror(e);
    return false;
  }
  errno = 0;
  file_ptr f(paths.f_out.empty() ? nullptr : std::fopen(paths.f_out.c_str(), "rb"));
  if (!f) {
    const int e = errno;
    found.f_missing = e == ENOENT ? "no " + paths.f_name + " beside " + paths.d_name
                                  : "cannot read " + paths.f_name + " (" + std::strerror(e) + ")";
  }
  side ds(paths.d_name, 2, "time, amplitude", d.get());
  std::unique_ptr<side> fs;
  if (f)
    fs = std::make_unique<side>(paths.f_name, 3, "time, spectral and argument frequency", f.get());
  step_range steps;
  bool d_ended = false;
  while (true) {
    const int got = ds.next(message);
    if (got < 0) return false;
    if (got == 0) {
      d_ended = true;
      break;
    }
    // Past its first row, f.out's time alone where its frequencies are not asked for.
    const bool time_only = fs && !every_frequency && ds.rows > 1;
    if (fs) {
      // The argument frequency is read from the first row alone.
      const int got_f = time_only ? fs->next_time(message) : fs->next(message, ds.rows > 1 ? 2 : 3);
      if (got_f < 0) return false;
      if (got_f == 0) break;
    }
    const std::uint64_t i = ds.rows - 1;
    const number& t = ds.row.numbers[0];
    const number& v = ds.row.numbers[1];
    if (i == 0 && t.value != 0.0) {
      message = row_of(ds.lines.number(), paths.d_name) + " holds the time " + short_text(t.value) +
                " s, where a sweep's first row is at 0 s: the rows are not a whole sweep "
                "from its start (rows reversed keep their times: tavrel-export wav -R plays "
                "a sweep from its end)";
      return false;
    }
    if (time_only) {
      // The same text is the same time; another spelling is compared by its value.
      number ft;
      if (fs->time_text != ds.row.first &&
          (parse_field(fs->time_text.data(), fs->time_text.data() + fs->time_text.size(), ft) !=
               field_kind::number ||
           ft.value != t.value)) {
        message = not_paired(paths, fs->lines.number(), fs->time_text, ds.lines.number(), t);
        return false;
      }
    } else if (fs) {
      const number& ft = fs->row.numbers[0];
      if (ft.value != t.value) {
        message = not_paired(paths, fs->lines.number(), fs->row.first, ds.lines.number(), t);
        return false;
      }
      const double fabs_spectral = std::fabs(fs->row.numbers[1].value);
      if (fabs_spectral > found.top_freq) found.top_freq = fabs_spectral;
      if (i == 0) {
        found.start_freq = fs->row.numbers[1].value;
        found.law = fs->row.numbers[2].value == 0.0 && found.start_freq != 0.0 ? sweep_law::log
                                                                               : sweep_law::linear;
      }
    }
    if (i != 0 && !steps.take(i, micros_of(t))) {
      message = row_of(ds.lines.number(), paths.d_name) + " holds the time " + short_text(t.value) +
                " s, which is not where evenly spaced rows put it beside " +
                "the rows before it: the times are not evenly spaced (an edited file?); run " +
                "tavrel again for the sweep's own rows";
      return false;
    }
    const double a = std::fabs(v.value);
    if (a > found.peak) found.peak = a;
    found.last_time = t.value;
    if (sink && !sink->take(i, v, ds.lines.number())) return false;
    if ((i & 0xffff) == 0xffff && stop && *stop) {
      message = "stopped";
      return false;
    }
  }
  found.header = ds.header;
  if (fs) {
    if (!(d_ended ? fs->count_rest(message) : ds.count_rest(message))) return false;
    const std::uint64_t d_rows = ds.rows, f_rows = fs->rows;
    if (d_rows != f_rows || ds.torn || fs->torn) {
      message = stopped_run(paths, d_rows, ds.torn, f_rows, fs->torn);
      return false;
    }
    found.has_f = true;
  } else if (ds.torn) {
    message = paths.d_name + " ends in a torn row (" + row_of(ds.lines.number(), paths.d_name) +
              "): the file of a run that was stopped before it ended; " +
              "cut it to its whole rows: head -n " + std::to_string(ds.lines.number() - 1) + " " +
              paths.d_name + " > d.even && mv d.even " + paths.d_name;
    return false;
  }
  found.rows = ds.rows;
  if (found.rows == 0) {
    message = paths.d_name +
              " holds no rows: there is no sweep in it (a run stopped at a question leaves its "
              "files empty); run tavrel again";
    return false;
  }
  if (found.rows == 1) {
    message = paths.d_name +
              " holds a single row, the sample at 0 s: no time step can be read from it (the "
              "duration answered was shorter than the step); run tavrel again with a longer one";
    return false;
  }
  found.dt_lo = steps.lo * 1e-6;
  found.dt_hi = steps.hi * 1e-6;
  if (!(found.dt_lo > 0.0) && !(found.dt_hi > 0.0)) {
    message = paths.d_name + "'s times do not rise: no time step can be read from them";
    return false;
  }
  if (!(found.dt_lo > 0.0)) found.dt_lo = found.dt_hi * 1e-3;
  settle_step(found);
  return true;
}

}  // namespace export_rows
