// The ways of writing a batch's rows: the numbers split into parts and written one by one, which
// runs everywhere, and the vector lanes' rows with the samples they leave written here.
#include "rows.hpp"

namespace {

constexpr std::size_t per_sample = sample_batch::numbers_per_sample;

std::size_t write_by_parts(const double* numbers, std::size_t from, std::size_t count,
                           row_blocks& b, batch_parts& parts) {
  const double* first = numbers + per_sample * from;
  fastest_fixed6_splitter()(first, per_sample * (count - from), parts);
  // The rows' ends as running pointers in locals: counts held by reference would be stored and
  // loaded again around every row, as a char stored through a pointer might be one of them
  // (bench/RESULTS.md, "Rows at running pointers").
  char* dp = b.d + b.d_used;
  char* fp = b.f + b.f_used;
  std::size_t k = from;
  for (; k < count && !blocks_may_lack_room(static_cast<std::size_t>(dp - b.d),
                                            static_cast<std::size_t>(fp - b.f));
       ++k) {
    const std::size_t at = per_sample * (k - from);
    const double* n = first + at;
    const row_lengths len = sample_rows(
        [&](std::size_t j, char* out) { return write_fixed6(parts, at + j, n[j], out); }, dp, fp);
    dp += len.d;
    fp += len.f;
  }
  b.d_used = static_cast<std::size_t>(dp - b.d);
  b.f_used = static_cast<std::size_t>(fp - b.f);
  return k;
}

#ifdef TAVREL_LANES_BUILT
// The rows of one sample, whose numbers start at n, at the ends of both blocks.
void write_sample(const double* n, row_blocks& b) {
  const row_lengths len = formatted_rows(n, b.d + b.d_used, b.f + b.f_used);
  b.d_used += len.d;
  b.f_used += len.f;
}

// The rows by a width's lanes (write_rows), and here the samples they leave.
template <std::size_t (*WriteRows)(const double*, std::size_t, std::size_t, row_blocks&)>
std::size_t write_in_lanes(const double* numbers, std::size_t from, std::size_t count,
                           row_blocks& b, batch_parts&) {
  for (std::size_t k = from;; ++k) {
    k = WriteRows(numbers, k, count, b);
    if (k == count || blocks_may_lack_room(b.d_used, b.f_used)) return k;
    write_sample(numbers + per_sample * k, b);
  }
}
#endif

}  // namespace

std::span<const rows_path> rows_paths() {
  static const rows_path paths[] = {
#ifdef TAVREL_LANES_BUILT
#define TAVREL_ROWS_PATH(name, bits)                                      \
  {{write_in_lanes<rows_detail::TAVREL_LANES_OF_BITS(bits)::write_rows>}, \
   #name,                                                                 \
   lanes_run(lane_width::name)},
      TAVREL_LANE_WIDTHS(TAVREL_ROWS_PATH)
#undef TAVREL_ROWS_PATH
#endif
          {{write_by_parts}, "parts", true}};
  return paths;
}

rows_writer fastest_rows_writer() {
  static const rows_writer fastest = first_that_runs(rows_paths()).write;
  return fastest;
}
