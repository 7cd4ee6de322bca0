// The answer reader against the C library's strtod and strtol: each read takes exactly the
// longest prefix they would convert, gives the same value, and leaves the rest for the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dialogue/answers.hpp"
#include "test_support.hpp"

namespace {

// A source that hands out text in pieces of at most `piece` bytes, as a pipe or a terminal may.
answer_reader::source text_source(std::string text, std::size_t piece = 4096) {
  auto at = std::make_shared<std::size_t>(0);
  auto all = std::make_shared<std::string>(std::move(text));
  return [all, at, piece](char* buf, std::size_t cap) {
    const std::size_t n = std::min({cap, piece, all->size() - *at});
    std::memcpy(buf, all->data() + *at, n);
    *at += n;
    return n;
  };
}

struct read_result {
  bool ok;
  double value;
};

bool same(const read_result& a, const read_result& b) {
  return a.ok == b.ok && (!a.ok || ::same(a.value, b.value));
}

std::string show(const read_result& r) {
  if (!r.ok) return "(no number)";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g [0x%016" PRIx64 "]", r.value,
                std::bit_cast<std::uint64_t>(r.value));
  return buf;
}

// What repeated strtod calls make of the text: a failed one ends the reading.
std::vector<read_result> strtod_reads(const std::string& text, int count) {
  std::vector<read_result> out;
  const char* p = text.c_str();
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    const double v = failed ? 0.0 : std::strtod(p, &end);
    if (failed || end == p) {
      failed = true;
      out.push_back({false, 0.0});
    } else {
      out.push_back({true, v});
      p = end;
    }
  }
  return out;
}

std::vector<read_result> reader_reads(const std::string& text, int count, std::size_t piece) {
  answer_reader reader(text_source(text, piece));
  std::vector<read_result> out;
  for (int i = 0; i < count; ++i) {
    double v = 0.0;
    const bool ok = reader.read_double(v);
    out.push_back({ok, v});
  }
  return out;
}

void expect_like_strtod(const std::string& text, std::size_t piece = 4096) {
  const auto want = strtod_reads(text, 5);
  const auto got = reader_reads(text, 5, piece);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(same(got[i], want[i])) << "text \"" << text.substr(0, 80) << "\" read " << i << ": "
                                       << show(got[i]) << ", strtod " << show(want[i]);
  }
}

// The odd corners of the grammar, where a scanf that takes text and then gives up differs.
TEST(ReadDouble, Corners) {
  for (const char* text : {"10 20 1 1 2",
                           "  \n\t\r 42\n",
                           "\v7\f8 \v\f9",  // vertical tab and form feed are white space too
                           "1e",
                           "1e+",
                           "1e-x",
                           "1e5e5",
                           "0x",
                           "0x.",
                           "0x.p1",
                           "0x1p",
                           "0x1p-",
                           "0x1.8p1 3",
                           "0X1P-1074",
                           "-",
                           "+",
                           "-.",
                           ".",
                           ".5.5",
                           "1.5.5",
                           "5.",
                           "-0",
                           "-0x",
                           "inf",
                           "-INF",
                           "infinity",
                           "infinit 5",
                           "infinf",
                           "infinityx",
                           "in 5",
                           "nan",
                           "-nan",
                           "NaN(123)",
                           "nan(abc_9)x",
                           "nan(",
                           "nan(abc",
                           "nan(a b)",
                           "nanx",
                           "1e400",
                           "-1e400",
                           "1e-400",
                           "2.4703282292062327e-324",
                           "2.4703282292062328e-324",
                           "4.9e-324",
                           "1.7976931348623158e308",
                           "1.7976931348623159e308",
                           "0.1 0.2 0.3",
                           "abc",
                           "10abc",
                           "1,5",
                           "0x1g",
                           "00000000000000000000000001.5",
                           "9007199254740993",
                           "1e0000000000000000000000000000000000000000000001",
                           "1e-99999999999999999999"}) {
    expect_like_strtod(text);
  }
}

// Answers typed in pieces, even a byte at a time, read the same as one block.
TEST(ReadDouble, PiecesDoNotMatter) {
  for (const char* text : {"10 20 1 1 2", "1e+5 0x1p3 infinity nan(7)", "1e+ 5"}) {
    for (std::size_t piece : {1u, 2u, 3u, 7u}) expect_like_strtod(text, piece);
  }
}

// Texts of a million digits still convert exactly. (That they take no more memory than a short
// one is checked where it can be seen, on the whole program under a memory limit: AbusedDialogue
// in program_piped_test.cpp.)
TEST(ReadDouble, VeryLongMantissas) {
  std::mt19937_64 rng(7);
  std::string ones = "1" + std::string(1000000, '0') + " 3";
  expect_like_strtod(ones);
  expect_like_strtod("0." + std::string(1000000, '0') + "1 3");
  expect_like_strtod("0x" + std::string(100000, 'f') + "p-400000 3");
  std::string random_digits = "0.";
  for (int i = 0; i < 1000000; ++i) random_digits += static_cast<char>('0' + rng() % 10);
  expect_like_strtod(random_digits + "e-300 3", 4096);
  // A tie broken only by a digit far past the kept ones: 2^-1075 rounds to even (0), and
  // anything above it up to the smallest subnormal.
  const std::string tie =
      "2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264"
      "991818081799618989828234772285886546332835517796989819938739800539093906315035659515570"
      "226392290858392449105184435931802849936536152500319370457678249219365623669863658480757"
      "001585769269903706311928279558551332927834338409351978015531246597263579574622766465272"
      "827220056374006485499977096599470454020828166226237857393450736339007967761930577506740"
      "176324673600968951340535537458516661134223766678604162159680461914467291840300530057530"
      "849048765391711386591646239524912623653881879636239373280423891018672348497668235089863"
      "388587925628302755995657524455507255189313690836254779186948667994968324049705821028513"
      "185451396213837722826145437693412532098591327667236328125";
  expect_like_strtod(tie);
  expect_like_strtod(tie + std::string(5000, '0') + "1");
  // With its exponent the text is 2^-1075 exactly, halfway between 0 and the smallest
  // subnormal: zeros past the kept digits must not count as a tail above the halfway point.
  for (const std::size_t zeros : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
    SCOPED_TRACE(std::to_string(zeros) + " zeros after the halfway digits");
    const std::string halfway = tie + std::string(zeros, '0');
    expect_like_strtod(halfway + "e-324 3");
    expect_like_strtod(halfway + "1e-324 3");
    expect_like_strtod("-" + halfway + "e-324 3");
  }
}

TEST(ReadDouble, LongNanPayloads) {
  expect_like_strtod("nan(" + std::string(100000, 'a') + ") 5");
  expect_like_strtod("nan(" + std::string(100000, 'a') + " 5");
  expect_like_strtod("-nan(" + std::string(10000, '7') + ")");
}

TEST(ReadDouble, EndOfInputAndNul) {
  expect_like_strtod("");
  expect_like_strtod("   \n");
  answer_reader reader(text_source(std::string("7\0 8", 4)));
  double v = 0.0;
  EXPECT_TRUE(reader.read_double(v));
  EXPECT_EQ(v, 7.0);
  v = -1.0;
  EXPECT_FALSE(reader.read_double(v));  // stops at the NUL byte, and stays stopped
  EXPECT_FALSE(reader.read_double(v));
  EXPECT_EQ(v, -1.0);  // a failed read leaves its field alone
}

// Random texts over the characters that numbers are made of, read in random pieces.
TEST(ReadDouble, RandomTextsLikeStrtod) {
  std::mt19937_64 rng(seed());
  static constexpr char alphabet[] = "0123456789012345.eEpPxX+-+-iInNfFaAtTyY()_ \n\t";
  for (int j = 0; j < 200000; ++j) {
    std::string text;
    const std::size_t n = rng() % 24;
    for (std::size_t i = 0; i < n; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
    expect_like_strtod(text, 1 + rng() % 5);
    if (HasFailure()) break;
  }
}

struct int_case {
  const char* text;
  std::vector<int> values;  // what the successive reads give; the first failure ends it
};

TEST(ReadInt, Table) {
  const int_case cases[] = {
      {"2", {2}},
      {"  -1 +3 0", {-1, 3, 0}},
      {"1.9", {1}},  // ".9" stays
      {"0x10", {0}},
      {"+", {}},
      {"- 1", {}},
      {"abc 1", {}},
      {"4294967297", {INT_MAX}},  // never wraps into 1
      {"2147483648 -2147483649 -2147483648 2147483647", {INT_MAX, INT_MIN, INT_MIN, INT_MAX}},
      {"000000000000000000000000000000000001", {1}},
      {"99999999999999999999999999999999999999 1", {INT_MAX, 1}},
  };
  for (const int_case& c : cases) {
    for (std::size_t piece : {1u, 4096u}) {
      answer_reader reader(text_source(c.text, piece));
      for (std::size_t i = 0; i <= c.values.size(); ++i) {
        int v = 12345;
        const bool ok = reader.read_int(v);
        if (i < c.values.size()) {
          EXPECT_TRUE(ok) << c.text << " read " << i;
          EXPECT_EQ(v, c.values[i]) << c.text << " read " << i;
        } else {
          EXPECT_FALSE(ok) << c.text << " read " << i;
          EXPECT_EQ(v, 12345) << c.text;
        }
      }
    }
  }
}

// The dialogue mixes the two: four doubles, then the type.
TEST(ReadMixed, TypeAfterDoubles) {
  answer_reader reader(text_source("10 20 1 1e 2"));
  double d[4] = {};
  for (double& x : d) EXPECT_TRUE(reader.read_double(x));
  int type = 0;
  EXPECT_FALSE(reader.read_int(type));  // "e 2": the e of "1e" stays and stops the type
  EXPECT_EQ(type, 0);
}

}  // namespace
