// The preconditions the builds under the sanitizers check (src/contract.hpp): each broken one
// ends the process, naming itself. Built only where they are checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "history/history.hpp"
#include "numtext/numtext.hpp"
#include "sweep/sweep.hpp"

namespace {

#ifdef TAVREL_CHECK_CONTRACTS

// A regular expression that matches text as it is.
std::string literally(const std::string& text) {
  std::string re;
  for (const char c : text) {
    // The conditions matched below hold such signs: unescaped, the || in "count == 0 || first +
    // count - 1 <= UINT32_MAX" would make an empty alternative, which matches whatever the process
    // says.
    if (std::strchr(".[]{}()*+?^$|\\", c) != nullptr) re += '\\';
    re += c;
  }
  return re;
}

struct contract_case {
  const char* name;
  std::function<void()> breaks;
  const char* said;  // the condition, as the failure names it
};

TEST(Contracts, BrokenPreconditionsAbortNamed) {
  // The threadsafe style starts the test program anew for each death test, so the child passes
  // through this test from its start up to the statement that is to end it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const sweep_request req{10, 20, 1, 1, 1};
  const sweep_plan plan = make_plan(req);
  const contract_case cases[] = {
      {"a batch of more samples than it holds",
       [&] {
         static sample_batch b;
         make_batch(req, plan, 0, sample_batch::size + 1, b, fastest_sweep_math(),
                    fastest_sweep_stages());
       },
       "count <= sample_batch::size"},
      {"a batch past the last 32-bit index",
       [&] {
         static sample_batch b;
         // The batch would end at index 4294967295 + 2 - 1 = 4294967296, one past the largest
         // 32-bit index.
         make_batch(req, plan, UINT32_MAX, 2, b, fastest_sweep_math(), fastest_sweep_stages());
       },
       "count == 0 || first + count - 1 <= UINT32_MAX"},
      {"rows of more samples than a batch holds",
       [] {
         const auto h = std::make_unique<history_files>();
         // The array has room for the extra sample, so the count alone breaks the condition.
         static double numbers[sample_batch::numbers_per_sample * (sample_batch::size + 1)];
         write_batch(*h, numbers, sample_batch::size + 1);
       },
       "count <= sample_batch::size"},
      {"rows of a sweep never named",
       [] {
         // No sweep is given to h before the write, and a single sample is asked for, so that the
         // missing plan is what the failure names.
         const auto h = std::make_unique<history_files>();
         static double numbers[sample_batch::numbers_per_sample];
         write_batch(*h, numbers, 1);
       },
       "h.plan.counted"},
      {"more numbers split than the parts hold",
       [] {
         static double xs[fixed6_batch + 1];
         static batch_parts parts;
         for (const fixed6_path& p : fixed6_paths()) {
           // The process ends at the first path whose runs is set; the paths after it are not
           // reached.
           if (p.runs) p.split(xs, fixed6_batch + 1, parts);
         }
       },
       "n <= fixed6_batch"},
      {"three digits of a thousand",
       [] {
         char out[8];
         numtext_detail::write_three(1000, out);
       },
       "n < 1000"},
  };
  for (const contract_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.breaks(), literally(std::string("precondition failed: ") + c.said));
  }
}

#endif

}  // namespace
