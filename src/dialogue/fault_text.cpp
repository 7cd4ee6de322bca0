// The words of a fault of the files: what failed, what another program did, what the data
// files hold after it, and the remedies that work on files of their kind.
#include "dialogue/fault_text.hpp"

#include <cstring>
#include <string>

namespace {

// The standard stream numbered stream (0 to 2), by the name the user knows it by.
const char* stream_name(int stream) {
  return stream == 0 ? "standard input" : stream == 1 ? "standard output" : "standard error";
}

}  // namespace

// So that no such text can move the cursor, clear the screen or retitle the terminal.
std::string printable(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\t' || c == '\r') {
      out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7)), '\0'};
      out += octal;
    }
  }
  return out;
}

namespace {

// Who holds a file, as the refusal says it.
std::string holder_text(const std::string& name, const os_holder& holder) {
  if (holder.kind == os_holder::exclusive) {
    return name + " is open in another program, which keeps it from this run";
  }
  if (holder.pid <= 0) return name + " is locked by another program";
  std::string process = " (process " + std::to_string(holder.pid);
  if (holder.program[0] != '\0') process += ", " + printable(holder.program);
  return name + " is locked by another program" + process + ")";
}

// What the data files hold when one could not be brought even with the other, or "".
std::string uneven_text(const uneven_files& u) {
  if (u.name == nullptr) return "";
  const std::string part = u.torn ? ", and part of one more" : "";
  const std::string name = u.name, other = u.other;
  if (u.reader) {
    return "; " + name + "'s reader was handed " + std::to_string(u.more) + " rows more than " +
           other + " holds" + part;
  }
  return "; " + name + " could not be cut back to " + other + "'s " + std::to_string(u.rows) +
         " rows: " + std::strerror(u.err) + ", and holds " + std::to_string(u.more) + " rows more" +
         part;
}

// The fault itself, without what the files hold.
std::string fault_itself(const history_fault& fault) {
  const std::string name = fault.name != nullptr ? fault.name : "";
  switch (fault.kind) {
    case fault_kind::held:
      return holder_text(name, fault.holder) +
             (fault.emptied
                  ? "; it was emptied before the lock was found, as were the other files, "
                    "and no row was written"
                  : "; it was left as it is");
    case fault_kind::same_file:
      return std::string(fault.other) + " and " + name + " are the same file; it was left as it is";
    case fault_kind::stream:
      return std::string(stream_name(fault.stream)) + " is " + name +
             (fault.stream == 0 ? ": the answers would be read from a file the run empties"
                                : ": the transcript and the rows would be mixed in it") +
             "; no file was emptied";
    case fault_kind::opening:
      return "cannot open " + name + " for writing: " + std::strerror(fault.err);
    case fault_kind::emptying:
      return "cannot empty " + name + ": " + std::strerror(fault.err);
    case fault_kind::removed:
      return name + " was removed during the run";
    case fault_kind::renamed:
      return name + " was renamed or replaced during the run";
    case fault_kind::changed:
      return name +
             " was cut or written by another program during the run; make the sweep again "
             "once no other program writes to it";
    case fault_kind::kept_other:
      return name +
             " was found other than the run wrote it, though its file system reported no "
             "error";
    case fault_kind::stalled:
      return name + " took no rows for " + std::to_string(os_stalled_reader_ms / 1000) +
             " s after the run was told to stop";
    case fault_kind::writing:
      break;
  }
  return "cannot write " + name + ": " + std::strerror(fault.err);
}

// Another program's change to a data file found beside the fault, or "".
std::string touched_text(const touched_file& t) {
  if (t.name == nullptr) return "";
  const std::string name = t.name;
  switch (t.kind) {
    case fault_kind::removed:
      return "; " + name + " was removed during the run";
    case fault_kind::renamed:
      return "; " + name +
             " was renamed or replaced during the run: the run's rows of it went on in the file "
             "under its new name";
    default:
      return "; " + name + " was cut or written by another program during the run and was left " +
             "as it is: its rows cannot be paired with " + t.other +
             "'s; make the sweep again once no other program writes to it";
  }
}

// What a FIFO or a device beside the file read back was handed.
std::string beside_text(const held_rows& held) {
  const std::string beside = held.beside;
  return held.beside_fifo
             ? beside + "'s reader was handed " + std::to_string(held.beside_rows) + " rows"
             : beside + " is a device, which keeps no rows";
}

// What the data files hold when the system kept other than it took, or when it cannot be known
// or checked; "" otherwise.
std::string held_text(const held_rows& held, const uneven_files& uneven) {
  const std::string why_unknown =
      held.unknown == nullptr ? ""
      : held.stopped          ? std::string(held.unknown) + ": the run was told to stop"
                              : std::string(held.unknown) + ": " + std::strerror(held.unknown_err);
  if (held.unknown != nullptr && held.beside != nullptr) {
    // Only the regular file can be counted and cut; a FIFO or a device cannot.
    const std::string name = held.unknown, rows = std::to_string(held.beside_rows);
    const std::string even = name.substr(0, 1) + ".even";
    return "; what " + name + " holds cannot be known (" + why_unknown + "), and " +
           beside_text(held) + ": " + (held.stopped ? "" : "once the file system answers, ") +
           "keep at most " + name + "'s first " + rows + " rows (head -n " + rows + " " + name +
           " > " + even + " && mv " + even + " " + name + ")";
  }
  if (held.unknown != nullptr) {
    return "; what d.out and f.out hold cannot be known (" + why_unknown +
           "): " + (held.stopped ? "" : "once the file system answers, ") +
           "count their whole rows (wc -l d.out f.out) and cut both to the smaller count N "
           "(head -n N d.out > d.even && mv d.even d.out, and the same for f.out)";
  }
  using found_kind = held_rows::found_kind;
  const char* const found = held.found == found_kind::fewer  ? "fewer"
                            : held.found == found_kind::more ? "more"
                                                             : "other";
  const std::string lost =
      held.found == found_kind::as_taken
          ? ""
          : std::string("; the file system kept ") + found + " bytes than it took";
  if (held.unchecked != nullptr) {
    const std::string why =
        held.stopped ? std::string("the run was told to stop")
                     : std::string(held.unchecked) + ": " + std::strerror(held.unchecked_err);
    return lost + (lost.empty() ? "; " : ", and ") + "d.out and f.out were cut back to the " +
           std::to_string(held.rows) +
           " rows both were handed whole, but not read back to check that the file system "
           "holds them as written (" +
           why + ")";
  }
  if (!held.recounted) return "";
  if (held.alone != nullptr) {
    return lost + (lost.empty() ? "; " : ", and ") + held.alone + " was read back and cut to the " +
           std::to_string(held.rows) + " rows it holds as the run made them; " + beside_text(held);
  }
  if (uneven.name != nullptr) return lost;
  return lost + (lost.empty() ? "; " : ", and ") +
         "d.out and f.out were read back and cut to the " + std::to_string(held.rows) +
         " rows both hold whole";
}

}  // namespace

// Where what the files hold cannot be known, no count is given: it might not be true.
std::string file_fault(const history_fault& fault) {
  return fault_itself(fault) + touched_text(fault.touched) + held_text(fault.held, fault.uneven) +
         (fault.held.unknown != nullptr ? "" : uneven_text(fault.uneven));
}
