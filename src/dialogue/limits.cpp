// The limits a run was started with that keep it from writing its sweep.
#include "dialogue/limits.hpp"

#include "history/history.hpp"
#include "os/os.hpp"

bool stack_short(std::uint64_t& limit) {
  return os_stack_limit(limit) && limit < stack_needed;
}

bool file_size_short(std::uint64_t rows, std::uint64_t& limit, std::uint64_t& need) {
  need = rows * smallest_f_row;  // at most 2^32 rows: no overflow
  return os_file_size_limit(limit) && need > limit;
}
