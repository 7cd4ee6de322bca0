// The exporter's parts: fields parsed as strtod parses them, the E20.12 text as printf spells it
// (random rows, the seed set by TAVREL_SEED), what each form keeps, the WAV's samples and header
// bytes, and a table of the files users' own tools leave, each read as the clean rows or refused
// with the row and what to do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "export/fields.hpp"
#include "export/sweep_files.hpp"
#include "export/uff58.hpp"
#include "export/wav.hpp"
#include "test_support.hpp"

namespace {

using export_rows::field_kind;
using export_rows::number;

// A kind other than want is reported with the text but does not stop the test: n is returned as
// parse_field left it. The text is handed over as a begin and an end, without relying on a
// terminating NUL.
number parsed(const std::string& text, field_kind want = field_kind::number) {
  number n;
  EXPECT_EQ(export_rows::parse_field(text.data(), text.data() + text.size(), n), want) << text;
  return n;
}

std::string lf(double x) {
  // The longest text "%lf" makes of a double has 317 characters: a sign, 309 digits, the point and
  // six decimals.
  char text[400];
  std::snprintf(text, sizeof text, "%lf", x);
  return text;
}

std::string e20_12(const std::string& text) {
  // One byte more than the field is wide, all zero at first: the text put in the first value_width
  // bytes then ends in a NUL and can be returned as a string.
  char out[uff58::value_width + 1] = {};
  uff58::write_e20_12(parsed(text), out);
  return out;
}

std::string printf_e20_12(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%20.12E", x);
  return text;
}

// A double of random bits whose magnitude lies below limit.
double random_below(std::mt19937_64& rng, double limit) {
  // Draws until a value is below limit. A limit of 1e7 can refuse a scaled value too, as those
  // reach nearly 2^29, about 5.4e8; the next round then draws afresh.
  while (true) {
    const std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, 8);
    if (std::isfinite(x) && std::fabs(x) < limit) return x;
    // Most random bit patterns are huge or tiny: a random scale brings them into range.
    const double scaled = std::ldexp(static_cast<double>(bits >> 11) / 9007199254740992.0,
                                     static_cast<int>(rng() % 60) - 30);
    // The lowest bit gives the sign. The shift by 11 dropped it from the fraction (the upper 53
    // bits over 2^53, so 0 up to but not including 1), which keeps sign and size independent.
    if (std::fabs(scaled) < limit) return (bits & 1) ? -scaled : scaled;
  }
}

struct field_case {
  const char* text;
  field_kind kind;
  // Whether the field is spelled as "%lf" spells it, with exactly six decimals and no exponent.
  // Quotes around it do not count against it, but a seventh decimal does, even a zero: "0.1952990"
  // is false.
  bool fixed6;
};

TEST(ExportFields, EachSpellingAsStrtod) {
  const field_case cases[] = {
      // The program's own spelling.
      {"0.000000", field_kind::number, true},
      {"-0.000000", field_kind::number, true},
      {"0.195299", field_kind::number, true},
      {"-0.999951", field_kind::number, true},
      {"20000.000000", field_kind::number, true},
      {"9999999999999.999999", field_kind::number, true},
      // Other tools' spellings.
      {"1.952990000000000004e-01", field_kind::number, false},
      {"1.95299E-1", field_kind::number, false},
      {"+0.5", field_kind::number, false},
      {".5", field_kind::number, false},
      {"3", field_kind::number, false},
      {"\"0.195299\"", field_kind::number, true},
      {"0.1952990", field_kind::number, false},
      // Not numbers.
      {"-nan", field_kind::nonfinite, false},
      {"nan", field_kind::nonfinite, false},
      {"inf", field_kind::nonfinite, false},
      {"time", field_kind::text, false},
      {"0,195299", field_kind::text, false},
      {"0.19529x", field_kind::text, false},
      {"0x1p3", field_kind::text, false},
      {"0.1952a9", field_kind::text, false},
      {"0.19/299", field_kind::text, false},
  };
  for (const field_case& c : cases) {
    // parsed checks the kind; the value is compared only for numbers, while fixed6 must be false
    // for the other kinds as well.
    const number n = parsed(c.text, c.kind);
    EXPECT_EQ(n.fixed6, c.fixed6) << c.text;
    if (c.kind != field_kind::number) continue;
    std::string plain = c.text;
    // strtod stops at a quote and would give 0, so it is handed the text between the quotes.
    if (plain.front() == '"') plain = plain.substr(1, plain.size() - 2);
    EXPECT_TRUE(same(n.value, std::strtod(plain.c_str(), nullptr))) << c.text;
  }
}

TEST(ExportFields, RandomRowsAsStrtod) {
  std::mt19937_64 rng(seed());
  for (int k = 0; k < 1000000; ++k) {
    // Below 1e13 a number has at most 13 digits before the point, as many as the longest of the
    // program's own spellings in the table above.
    const double x = random_below(rng, 1e13);
    // Each value is tried in two spellings: six decimals, and an exponent form of 19 significant
    // digits, more than the 17 that tell any two doubles apart.
    for (const std::string& text : {lf(x), [&] {
                                      char t[64];
                                      std::snprintf(t, sizeof t, "%.18e", x);
                                      return std::string(t);
                                    }()}) {
      const number n = parsed(text);
      // The comparison is with strtod of the same text and not with x: "%lf" rounds, so that an x
      // of 1e-9 is spelled "0.000000" and must be read as 0.
      ASSERT_TRUE(same(n.value, std::strtod(text.c_str(), nullptr))) << text;
    }
  }
}

TEST(ExportFields, RowsSplitOnEachSeparator) {
  for (const char* line :
       {"0.003125 0.195299", "0.003125\t0.195299", "0.003125,0.195299", "0.003125;0.195299",
        "  0.003125   0.195299 ", "\"0.003125\",\"0.195299\""}) {
    export_rows::row_fields row;
    export_rows::split_row(line, line + std::strlen(line), row);
    // The fields are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(row.count, 2u) << line;
    EXPECT_EQ(row.worst, field_kind::number) << line;
    // Exact equality is right here: the text and the literal both give the double nearest to
    // 0.003125.
    EXPECT_EQ(row.numbers[0].value, 0.003125) << line;
    EXPECT_EQ(row.numbers[1].value, 0.195299) << line;
  }
}

TEST(ExportFields, PrintableEscapesControlBytes) {
  // A control byte shown as it is could drive the user's terminal: ESC [2J clears the screen. Each
  // such byte becomes four visible characters, and so does 0xff, which is no ASCII.
  EXPECT_EQ(export_rows::printable("a\x1b[2Jb\xff"), "a\\x1b[2Jb\\xff");
  // A text longer than 60 characters is cut there and marked with three dots, so a damaged file's
  // endless row cannot flood a message.
  EXPECT_EQ(export_rows::printable(std::string(100, 'x')), std::string(60, 'x') + "...");
}

struct e_case {
  const char* row;
  // Twenty characters, padded on the left: a sign or a blank, one digit, the point, twelve
  // decimals and the exponent.
  const char* want;
};

TEST(Uff58, E20_12OfEdges) {
  const e_case cases[] = {
      {"0.000000", "  0.000000000000E+00"},        {"-0.000000", " -0.000000000000E+00"},
      {"0.000001", "  1.000000000000E-06"},        {"-0.195299", " -1.952990000000E-01"},
      {"1.000000", "  1.000000000000E+00"},        {"9999999.999999", "  9.999999999999E+06"},
      {"10000000.000000", "  1.000000000000E+07"}, {"123456.789012", "  1.234567890120E+05"},
  };
  for (const e_case& c : cases) {
    // The spelling is held against a written-out text and then against printf's, so that an error
    // shared with the C library's printf would still show.
    EXPECT_EQ(e20_12(c.row), c.want) << c.row;
    EXPECT_EQ(e20_12(c.row), printf_e20_12(std::strtod(c.row, nullptr))) << c.row;
  }
}

TEST(Uff58, E20_12OfRandomRowsAsPrintf) {
  // Another seed than the fields' test uses, so the two do not go through the same draws.
  std::mt19937_64 rng(seed() + 1);
  for (int k = 0; k < 1000000; ++k) {
    // Below 1e7 a row has at most 7 + 6 = 13 significant digits, just what E20.12 holds (one
    // before the point, twelve after). An x that rounds up to "10000000.000000" is kept too, since
    // its last digits are zeros.
    const std::string text = lf(random_below(rng, 1e7));
    const number n = parsed(text);
    ASSERT_TRUE(uff58::e20_12_keeps(n)) << text;
    ASSERT_EQ(e20_12(text), printf_e20_12(n.value)) << text;
    // Read back as a reader does, printed with "%lf": the row's own text.
    ASSERT_EQ(lf(std::strtod(e20_12(text).c_str(), nullptr)), text);
  }
}

struct keeps_case {
  const char* row;
  // Whether the form gives back the row's number: ascii through the 13 significant digits of
  // E20.12, binary through a double.
  bool ascii, binary;
};

TEST(Uff58, WhatEachFormKeeps) {
  // For ascii the significant digits decide: 12345678.901234 has 14 and loses one,
  // -12345678.901230 has 13 before its last zero. For binary it is the spacing of doubles: just
  // below 2^33 = 8589934592 it is 2^-20, about 0.00000095, fine enough for six decimals; from
  // there on it is 2^-19, about 0.0000019, and neighbouring rows could fall on one double.
  const keeps_case cases[] = {
      {"9999999.999999", true, true},
      {"10000000.000000", true, true},  // 13 digits do: the zeros after are the text's
      {"12345678.901234", false, true},
      {"-12345678.901230", true, true},
      {"8589934591.999999", false, true},  // below 2^33
      {"8589934592.000001", false, false},
      {"1.2345678901234e7", false, true},  // another tool's: its own double, whole
  };
  for (const keeps_case& c : cases) {
    EXPECT_EQ(uff58::e20_12_keeps(parsed(c.row)), c.ascii) << c.row;
    EXPECT_EQ(uff58::double_keeps(parsed(c.row)), c.binary) << c.row;
  }
}

// A head whose length stays the same can be written over in place once the counts are known,
// without moving the data after it.
TEST(Uff58, HeadLengthDoesNotDependOnTheCounts) {
  for (const bool binary : {false, true}) {
    uff58::dataset small, large;
    small.binary = large.binary = binary;
    // The large head has whatever might lengthen it: 2^32 values, a step with a three-digit
    // exponent, and below it id lines of 200 characters, which must be cut to fit, and units.
    large.values = 4294967296u;
    large.dt = 1.23e-100;
    for (std::string& id : large.id) id = std::string(200, 'x');
    large.ordinate_units = "m/s^2";
    EXPECT_EQ(uff58::head(small).size(), uff58::head(large).size()) << binary;
  }
}

TEST(Uff58, RecordSevenKeepsSixDigits) {
  // 0.003125 has four significant digits and passes unchanged; 1 / 705.6 = 0.00141723356... is
  // rounded to six, so a reader of the record gets a slightly different step than the run used.
  EXPECT_EQ(uff58::e13_5(0.003125), 0.003125);
  EXPECT_EQ(uff58::e13_5((1.0 / 44.1) / 16.0), 1.41723e-3);
}

struct sample_case {
  double value;
  int bits;
  std::int32_t want;
};

// Reads a sample back from the bytes write_sample made, lowest byte first. It is for the integer
// forms; 32 bits hold a float, which the test below reads by itself.
std::int32_t sample_of(double v, int bits) {
  unsigned char out[4] = {};
  wav::write_sample(v, bits, out);
  std::uint32_t u = 0;
  for (int k = 0; k < bits / 8; ++k) u |= static_cast<std::uint32_t>(out[k]) << (8 * k);
  // A 16-bit -32768 is stored as 00 80 and gathered as 0x8000; setting the bits above gives
  // 0xffff8000, the same number in 32 bits. The test for 32 comes first, as a shift by the full
  // width is undefined.
  if (bits < 32 && (u >> (bits - 1)) != 0) u |= ~0u << bits;  // sign extended
  return static_cast<std::int32_t>(u);
}

TEST(Wav, SamplesAreTheNearestStep) {
  // A value is scaled by 2^(bits - 1): 0.195299 * 32768 = 6399.56 becomes 6400. The two ends
  // differ, as the integers do: -1.0 gives -32768, while 1.0 would give 32768, which 16 bits
  // cannot hold, and is held at 32767.
  const sample_case cases[] = {
      {0.0, 16, 0},           {1.0, 16, 32767},  // full scale: the largest step
      {-1.0, 16, -32768},     {0.5, 16, 16384},     {-0.5, 16, -16384},
      {1.5 / 32768, 16, 2},                                                // halves away from zero
      {-1.5 / 32768, 16, -2}, {0.4 / 32768, 16, 0}, {0.195299, 16, 6400},  // 6399.56...
      {1.0, 24, 8388607},     {-1.0, 24, -8388608}, {0.195299, 24, 1638287},  // 1638286.75...
  };
  for (const sample_case& c : cases) EXPECT_EQ(sample_of(c.value, c.bits), c.want) << c.value;
  unsigned char out[4];
  wav::write_sample(0.195299, 32, out);
  float f;
  // The bytes are taken in the machine's own order, so this expects a little-endian machine, as a
  // WAV's numbers are stored lowest byte first.
  std::memcpy(&f, out, 4);
  EXPECT_EQ(f, 0.195299f);
}

// Reads the four bytes from at upwards, the highest first, so that each shift makes room for the
// next. The cast to unsigned char keeps a byte of 0x80 or more from being widened as a negative
// number. The caller sees to it that at + 3 lies within s.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
  return v;
}
std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

TEST(Wav, HeaderAsRiffLaysItOut) {
  // 1000 samples of 24 bits take 3 bytes each, 3000 in all, and 320000 a second make 960000 bytes
  // a second. The RIFF size leaves out its own first 8 bytes: 44 - 8 + 3000 = 3036.
  const std::string pcm = wav::header(24, 320000, 1000);
  ASSERT_EQ(pcm.size(), 44u);
  EXPECT_EQ(pcm.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(pcm, 4), 36u + 3000u);
  EXPECT_EQ(pcm.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(pcm, 16), 16u);
  EXPECT_EQ(le16(pcm, 20), 1u);  // PCM
  EXPECT_EQ(le16(pcm, 22), 1u);  // one channel
  EXPECT_EQ(le32(pcm, 24), 320000u);
  EXPECT_EQ(le32(pcm, 28), 960000u);
  EXPECT_EQ(le16(pcm, 32), 3u);
  EXPECT_EQ(le16(pcm, 34), 24u);
  EXPECT_EQ(pcm.substr(36, 4), "data");
  EXPECT_EQ(le32(pcm, 40), 3000u);
  // The float form is 14 bytes longer: its format chunk has 18 bytes, ending in an extension size
  // of 0, and a fact chunk of 12 bytes gives the number of samples. So data begins at 50, and the
  // RIFF size is 58 - 8 + 7 * 4 = 78.
  const std::string ieee = wav::header(32, 320, 7);
  ASSERT_EQ(ieee.size(), 58u);
  EXPECT_EQ(le32(ieee, 4), 50u + 28u);
  EXPECT_EQ(le32(ieee, 16), 18u);
  EXPECT_EQ(le16(ieee, 20), 3u);  // IEEE float
  EXPECT_EQ(le16(ieee, 36), 0u);
  EXPECT_EQ(ieee.substr(38, 4), "fact");
  EXPECT_EQ(le32(ieee, 46), 7u);
  EXPECT_EQ(ieee.substr(50, 4), "data");
  EXPECT_EQ(le32(ieee, 54), 28u);
  // The sizes in the header are 32-bit: 2147483600 samples of 2 bytes are 4294967200, and with the
  // 36 bytes of head still fit. The two counts below come to exactly 2^32 bytes, one more than the
  // field can say.
  EXPECT_TRUE(wav::fits(16, 2147483600u));
  EXPECT_FALSE(wav::fits(16, 2147483648u));
  EXPECT_FALSE(wav::fits(32, 1073741824u));
}

TEST(Wav, FadeEndsAtZero) {
  EXPECT_EQ(wav::fade_gain(0, 100), 0.0);
  EXPECT_DOUBLE_EQ(wav::fade_gain(50, 100), 0.5);
  EXPECT_EQ(wav::fade_gain(100, 100), 1.0);
  // A fade of no length leaves the sample as it is; dividing by the length here would give no
  // usable gain.
  EXPECT_EQ(wav::fade_gain(5, 0), 1.0);
  EXPECT_LT(wav::fade_gain(1, 100), wav::fade_gain(2, 100));
}

// A sweep's rows as the program writes them: 10 to 20 Hz, log, 321 rows at 320 a second.
struct clean_rows {
  std::string d, f;
  // What a reader must get from d's rows: the amplitudes after their rounding to six decimals, not
  // the ones computed.
  std::vector<double> values;
  clean_rows() {
    // 1 / 20 / 16 = 0.003125 s, written in the two steps of the division so that the double is the
    // one the tests compare found.dt with.
    const double dt = (1.0 / 20.0) / 16.0;
    for (int i = 0; i <= 320; ++i) {
      const double t = static_cast<double>(i) * dt;
      const double spectral = 10.0 * std::pow(2.0, t), arg = i == 0 ? 0.0 : 10.0 + t;
      const double v = std::sin(2.0 * 3.141592653589793 * 10.0 * t) * 0.999;
      char row[200];
      std::snprintf(row, sizeof row, "%lf %lf\n", t, v);
      d += row;
      // The blank before the line end is part of an f row; an edit that turns blanks into
      // separators leaves a separator at the end of each.
      std::snprintf(row, sizeof row, "%lf %lf %lf \n", t, spectral, arg);
      f += row;
      values.push_back(std::strtod(lf(v).c_str(), nullptr));
    }
  }
};

// A change of a file's text, line by line.
using edit = std::function<std::string(const std::string& line, int number)>;

// Hands e each line without its line end and its number from 1; e returns the line with whatever
// end it is to have. The text must end in a newline: without one nl is npos, nl + 1 wraps to 0 and
// the loop starts over.
std::string edited(const std::string& text, const edit& e) {
  std::string out;
  std::size_t at = 0;
  int number = 1;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    out += e(text.substr(at, nl - at), number++);
    at = nl + 1;
  }
  return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search goes on after the text put in, so a replacement that contains from is not replaced
  // again. An empty from would be found everywhere and must not be passed.
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

std::string exponents(const std::string& line) {
  std::string out;
  for (std::size_t at = 0; at < line.size();) {
    // After the last blank find gives npos, which is cut to the line's length. Two blanks in a
    // row, or one at the end, make an empty piece, which is skipped.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) {
      char t[64];
      std::snprintf(t, sizeof t, "%.18e", std::strtod(line.substr(at, end - at).c_str(), nullptr));
      out += (out.empty() ? "" : " ") + std::string(t);
    }
    at = end + 1;
  }
  return out;
}

class ExportFiles : public FolderTest {
 protected:
  ExportFiles() : FolderTest("tavrel-export-test") {}
  void write(const char* name, const std::string& text) {
    // Binary keeps the line ends as the case wrote them. The stream is a temporary, closed at the
    // end of the statement, so the bytes are in the file before it is read.
    std::ofstream(name, std::ios::binary) << text;
  }
  // Reads this folder's files; the values handed over in values.
  bool read(export_rows::sweep_found& found, std::string& message, std::vector<double>& values) {
    struct keep : export_rows::sample_sink {
      // A reference to the caller's vector: each row is appended to it, so a caller that reads
      // twice has to empty it in between.
      std::vector<double>& v;
      explicit keep(std::vector<double>& into) : v(into) {}
      bool take(std::uint64_t, const number& x, std::uint64_t) override {
        v.push_back(x.value);
        return true;
      }
    } sink(values);
    export_rows::sweep_paths paths{"d.out", "f.out", "d.out", "f.out", ""};
    return export_rows::read_sweep(paths, true, &sink, found, message);
  }
};

struct taken_case {
  const char* what;
  edit d, f;
};

std::string as_is(const std::string& line, int) {
  return line + "\n";
}

TEST_F(ExportFiles, UsersToolsRowsAreReadAsTheClean) {
  const clean_rows clean;
  const taken_case cases[] = {
      {"LF", as_is, as_is},
      {"CR LF", [](const std::string& l, int) { return l + "\r\n"; },
       [](const std::string& l, int) { return l + "\r\n"; }},
      {"tabs", [](const std::string& l, int) { return replace_all(l, " ", "\t") + "\n"; },
       [](const std::string& l, int) { return replace_all(l, " ", "\t") + "\n"; }},
      {"numpy's %.18e", [](const std::string& l, int) { return exponents(l) + "\n"; },
       [](const std::string& l, int) { return exponents(l) + "\n"; }},
      {"CSV with a header",
       [](const std::string& l, int n) {
         // The header is put in front of the first row as part of that line's edit, so the file
         // keeps all of its 321 rows.
         return (n == 1 ? std::string("time,amplitude\r\n") : "") + replace_all(l, " ", ",") +
                "\r\n";
       },
       [](const std::string& l, int n) {
         // f.out gets another separator and a quoted header, which shows that the two files need
         // not be spelled alike.
         return (n == 1 ? std::string("\"t\";\"f\";\"arg\"\n") : "") + replace_all(l, " ", ";") +
                "\n";
       }},
      {"quoted CSV",
       [](const std::string& l, int) { return "\"" + replace_all(l, " ", "\",\"") + "\"\n"; },
       as_is},
      {"no line end after the last row (a spreadsheet's CSV)",
       [](const std::string& l, int n) {
         // The last row lacks its line end but has all its digits, and must be counted as whole.
         return replace_all(l, " ", ",") + (n < 321 ? "\r\n" : "");
       },
       [](const std::string& l, int n) { return l + (n < 321 ? "\n" : ""); }},
      {"d.out alone with exponents, f.out as written",
       [](const std::string& l, int) { return exponents(l) + "\n"; }, as_is},
  };
  for (const taken_case& c : cases) {
    write("d.out", edited(clean.d, c.d));
    write("f.out", edited(clean.f, c.f));
    export_rows::sweep_found found;
    std::string message;
    std::vector<double> values;
    ASSERT_TRUE(read(found, message, values)) << c.what << ": " << message;
    EXPECT_EQ(found.rows, 321u) << c.what;
    // Equality to the bit: the times hold only six decimals, yet the step must come out as the
    // very double the rows were made with.
    EXPECT_EQ(found.dt, (1.0 / 20.0) / 16.0) << c.what;
    EXPECT_TRUE(found.rate_whole) << c.what;
    EXPECT_EQ(found.rate, 320.0) << c.what;
    EXPECT_EQ(found.law, export_rows::sweep_law::log) << c.what;
    EXPECT_EQ(found.start_freq, 10.0) << c.what;
    EXPECT_TRUE(found.has_f) << c.what;
    ASSERT_EQ(values.size(), clean.values.size()) << c.what;
    for (std::size_t k = 0; k < values.size(); ++k)
      ASSERT_TRUE(same(values[k], clean.values[k])) << c.what << " row " << k + 1;
  }
}

struct refused_case {
  const char* what;
  std::function<void(std::string& d, std::string& f)> make;
  // A part of the message, not all of it: it is searched for within what read_sweep says.
  const char* says;
};

TEST_F(ExportFiles, FilesThatAreNoSweepAreNamed) {
  const clean_rows clean;
  const auto cut = [](std::string& s, std::size_t rows) {
    std::size_t at = 0;
    // Each round moves at past one more newline, so the text ends after that many whole rows.
    // There must be at least that many, as a failed search would set at back to 0.
    for (std::size_t k = 0; k < rows; ++k) at = s.find('\n', at) + 1;
    s.resize(at);
  };
  const refused_case cases[] = {
      {"a mistyped answer's rows",
       [](std::string& d, std::string& f) {
         d = "0.000000 -nan\n0.003125 -nan\n";
         f = "0.000000 -nan -nan \n0.003125 -nan -nan \n";
       },
       "row 1 of d.out holds \"0.000000 -nan\", not a number: the answers made no sweep"},
      {"a torn last row of d.out, longer by a block (kill -9)",
       [&](std::string& d, std::string& f) {
         cut(f, 200);
         // Five bytes are the newline and four digits: "0.195299" would end as "0.19", which still
         // reads as a number.
         d.resize(d.size() - 5);
       },
       "d.out holds 320 whole rows and a torn last row, f.out holds 200 whole rows: the files of "
       "a run that was stopped (kill -9, a crash) before it ended. Count the whole rows of each "
       "(wc -l d.out f.out, which counts no torn row) and cut both to the smaller count, which "
       "keeps whole rows only: head -n 200 d.out > d.even && mv d.even d.out, and the same for "
       "f.out"},
      {"a torn last row in both, spelled short (0.19 of 0.195299)",
       [&](std::string& d, std::string& f) {
         d.resize(d.size() - 5);
         // One byte more than d.out loses, for the blank at the end of an f row, so that four
         // digits go from each.
         f.resize(f.size() - 6);
       },
       "d.out holds 320 whole rows and a torn last row, f.out holds 320 whole rows and a torn "
       "last row"},
      {"unequal whole rows", [&](std::string&, std::string& f) { cut(f, 300); },
       "d.out holds 321 whole rows, f.out holds 300 whole rows"},
      {"empty files",
       [](std::string& d, std::string& f) {
         d.clear();
         f.clear();
       },
       "d.out holds no rows: there is no sweep in it (a run stopped at a question leaves its "
       "files empty)"},
      {"an empty f.out beside rows", [](std::string&, std::string& f) { f.clear(); },
       "they are not the rows of one sweep"},
      {"a single row",
       [&](std::string& d, std::string& f) {
         cut(d, 1);
         cut(f, 1);
       },
       "d.out holds a single row, the sample at 0 s: no time step can be read from it"},
      {"an edited time",
       [](std::string& d, std::string& f) {
         // Row 161 is i = 160, at 160 * 0.003125 = 0.5 s. The 0.0001 s added is far more than
         // rounding to six decimals can explain. Both files are changed alike, so it is not their
         // disagreement that is found.
         d = replace_all(d, "0.500000 ", "0.500100 ");
         f = replace_all(f, "0.500000 ", "0.500100 ");
       },
       "row 161 of d.out holds the time 0.5001 s, which is not where evenly spaced rows put it"},
      {"rows in reverse (tac)",
       [](std::string& d, std::string& f) {
         for (std::string* s : {&d, &f}) {
           std::vector<std::string> lines;
           for (std::size_t at = 0; at < s->size();) {
             const std::size_t nl = s->find('\n', at);
             // The newline goes with its row, so the reversed text is again made of whole rows.
             lines.push_back(s->substr(at, nl + 1 - at));
             at = nl + 1;
           }
           s->clear();
           for (auto it = lines.rbegin(); it != lines.rend(); ++it) *s += *it;
         }
       },
       "row 1 of d.out holds the time 1 s, where a sweep's first row is at 0 s"},
      {"f.out of another sweep",
       [](std::string&, std::string& f) { f = replace_all(f, "0.003125 ", "0.002500 "); },
       "row 2 of f.out holds the time \"0.002500\" where row 2 of d.out holds 0.003125: they are "
       "not the rows of one sweep"},
      {"f.out given as d.out", [](std::string& d, std::string& f) { d = f; },
       "row 1 of d.out holds 3 numbers, \"0.000000 10.000000 0.000000 \", where its rows hold 2 "
       "(time, amplitude): is it an f.out?"},
      {"decimal commas",
       [](std::string& d, std::string&) { d = "0,000000;0,000000\n0,003125;0,195299\n"; },
       "row 1 of d.out holds \"0,000000;0,000000\": numbers with a decimal comma"},
      {"a blank line amid the rows",
       [](std::string& d, std::string&) { d = replace_all(d, "\n0.500000 ", "\n\n0.500000 "); },
       "row 161 of d.out is empty"},
  };
  for (const refused_case& c : cases) {
    // Each case spoils its own copies, so nothing carries over to the next.
    std::string d = clean.d, f = clean.f;
    c.make(d, f);
    write("d.out", d);
    write("f.out", f);
    export_rows::sweep_found found;
    std::string message;
    std::vector<double> values;
    EXPECT_FALSE(read(found, message, values)) << c.what;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
  }
}

TEST_F(ExportFiles, MissingFilesAreSaid) {
  const clean_rows clean;
  export_rows::sweep_found found;
  std::string message;
  std::vector<double> values;
  EXPECT_FALSE(read(found, message, values));
  EXPECT_NE(message.find("no d.out: there is no sweep to export"), std::string::npos) << message;
  // d.out alone: read whole, and what could not be found is said.
  write("d.out", clean.d);
  // Reading appends to values, so what the refused read may have left is dropped first.
  values.clear();
  ASSERT_TRUE(read(found, message, values)) << message;
  EXPECT_FALSE(found.has_f);
  EXPECT_EQ(found.f_missing, "no f.out beside d.out");
  EXPECT_EQ(found.rows, 321u);
  EXPECT_EQ(found.rate, 320.0);
}

struct step_case {
  double end_freq;
  double duration;
  // Whether 16 * end_freq is a whole number of samples a second: 37.5 gives 600, 123.4 gives
  // 1974.4.
  bool whole;
};

TEST_F(ExportFiles, TheRunsStepFromItsTimes) {
  // The ending frequency answered, recovered from six-decimal times as the program computes
  // dt from it: whole rates, and rates that are not (44.1 Hz: 705.6 a second).
  const step_case cases[] = {{20.0, 1.0, true},     {20000.0, 0.05, true}, {44.1, 10.0, false},
                             {1000.0, 2.0, true},   {37.5, 3.0, true},     {123.4, 2.0, false},
                             {100000.0, 0.01, true}};
  for (const step_case& c : cases) {
    const double dt = (1.0 / c.end_freq) / 16.0;
    const auto ntimes = static_cast<std::uint32_t>(c.duration / dt);
    std::string d;
    // The step cannot be taken from two neighbouring rows: at 100000 Hz it is 0.000000625 s, and
    // rows 2 and 3 both print as 0.000001. The amplitude plays no part, and with no f.out in the
    // folder the ending frequency has to come from the times alone.
    for (std::uint32_t i = 0; i <= ntimes; ++i) d += lf(static_cast<double>(i) * dt) + " 0.5\n";
    write("d.out", d);
    export_rows::sweep_found found;
    std::string message;
    std::vector<double> values;
    ASSERT_TRUE(read(found, message, values)) << c.end_freq << ": " << message;
    EXPECT_EQ(found.dt, dt) << c.end_freq;
    EXPECT_EQ(found.end_freq, c.end_freq);
    EXPECT_EQ(found.rate_whole, c.whole) << c.end_freq;
  }
}

}  // namespace
