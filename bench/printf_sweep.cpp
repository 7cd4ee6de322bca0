// The yardstick for the whole process: the same five answers read with scanf, the same samples,
// and the same rows written with fprintf("%lf") into d.out and f.out (a.out made empty), with
// no dialogue. Timed against tavrel from outside (hyperfine; see the README).
#include <cstdio>

#include "reference.hpp"
#include "sweep/sweep.hpp"

int main() {
  sweep_request req;
  if (std::scanf("%lf %lf %lf %lf %d", &req.start_freq, &req.end_freq, &req.amplitude,
                 &req.duration, &req.type) != 5) {
    std::fprintf(stderr, "printf_sweep: five answers expected\n");
    return 1;
  }
  const sweep_plan plan = make_plan(req);
  if (!plan.counted) {
    std::fprintf(stderr, "printf_sweep: no usable sample count\n");
    return 1;
  }
  if (std::FILE* a = std::fopen("a.out", "w")) std::fclose(a);
  write_rows_with_fprintf(req, "d.out", "f.out");
  return 0;
}
