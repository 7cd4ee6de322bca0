// Dataset 58's records, field by field.
#include "export/uff58.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numtext/numtext.hpp"

namespace uff58 {
namespace {

// A record of fields printed by printf, on a line of its own.
template <typename... A>
std::string record(const char* format, A... fields) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, format, fields...);
  return std::string(line, static_cast<std::size_t>(n)) + "\n";
}

std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Records 8 to 11: what an axis holds (I10,3I5,2(1X,20A1)).
std::string axis(int data_type, const std::string& label, const std::string& units) {
  return record("%10d%5d%5d%5d %s %s", data_type, 0, 0, 0, padded(label, label_width).c_str(),
                padded(units, label_width).c_str());
}

// Significant digits of m without its trailing zeros.
int significant(std::uint64_t m) {
  if (m == 0) return 1;
  while (m % 10 == 0) m /= 10;
  return static_cast<int>(numtext_detail::digit_count(m));
}

}  // namespace

std::string head(const dataset& d) {
  std::string h = record("%6d", -1);
  if (d.binary) {
    // (I6,1A1,I6,I6,I12,I12,I6,I6,I12,I12): 58, "b", little-endian (1), IEEE 754 (2), the 11
    // ASCII records that follow, the bytes after them, four fields unused.
    h += record("%6d%c%6d%6d%12d%12llu%6d%6d%12d%12d", 58, 'b', 1, 2, 11,
                static_cast<unsigned long long>(d.values * 8), 0, 0, 0, 0);
  } else {
    h += record("%6d", 58);
  }
  for (const std::string& line : d.id) h += padded(line, id_width) + "\n";
  // Record 6, 2(I5,I10),2(1X,10A1,I10,I4): a time response (1), function 1, version 0, load
  // case 0; the response a scalar (0) at node 1, no reference.
  h += record("%5d%10d%5d%10d %-10s%10d%4d %-10s%10d%4d", 1, 1, 0, 0, "NONE", 1, 0, "NONE", 0, 0);
  // Record 7, 3I10,3E13.5: real double precision (4), the values, even spacing (1), from 0 by dt.
  h += record("%10d%10llu%10d%13.5E%13.5E%13.5E", 4, static_cast<unsigned long long>(d.values), 1,
              0.0, d.dt, 0.0);
  h += axis(17, "Time", "s");                        // 17: time
  h += axis(1, d.ordinate_label, d.ordinate_units);  // 1: general
  h += axis(0, "NONE", "NONE");                      // the ordinate's denominator: none
  h += axis(0, "NONE", "NONE");                      // the z axis: none
  return h;
}

std::string tail(const dataset& d) {
  const bool open_line = d.binary || d.values % values_a_line != 0;
  return std::string(open_line ? "\n" : "") + record("%6d", -1);
}

void write_e20_12(const export_rows::number& x, char* out) {
  if (x.fixed6 && significant(x.millionths) <= 13) {
    // The row's own digits: the double nearest a decimal of at most 13 significant digits lies
    // far nearer it than half a unit of the 13th, so "%.12E" rounds it back to them.
    char digits[20];
    int count = static_cast<int>(numtext_detail::write_decimal(x.millionths, digits) - digits);
    const int exponent = x.millionths == 0 ? 0 : count - 7;
    if (count > 13) count = 13;
    char text[value_width];
    std::memset(text, ' ', value_width);
    char* p = text + value_width - 18 - (x.negative ? 1 : 0);
    if (x.negative) *p++ = '-';
    *p++ = digits[0];
    *p++ = '.';
    for (int k = 1; k < 13; ++k) *p++ = k < count ? digits[k] : '0';
    *p++ = 'E';
    *p++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    *p++ = static_cast<char>('0' + e / 10);
    *p++ = static_cast<char>('0' + e % 10);
    std::memcpy(out, text, value_width);
    return;
  }
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%20.12E", x.value);
  std::memcpy(out, text + (n - static_cast<int>(value_width)), value_width);
}

bool e20_12_keeps(const export_rows::number& x) {
  if (x.fixed6) return significant(x.millionths) <= 13;
  char text[64];
  std::snprintf(text, sizeof text, "%.12E", x.value);
  char a[fixed6_max + 1], b[fixed6_max + 1];
  const std::size_t na = format_fixed6(std::strtod(text, nullptr), a);
  const std::size_t nb = format_fixed6(x.value, b);
  return na == nb && std::memcmp(a, b, na) == 0;
}

bool double_keeps(const export_rows::number& x) {
  // Below 2^33 a double's unit in the last place is under 10^-6: it rounds to its own text.
  if (!x.fixed6 || x.millionths < 8589934592000000ull) return true;
  char text[fixed6_max + 1];
  const std::size_t n = format_fixed6(x.value, text);
  export_rows::number back;
  return export_rows::parse_field(text, text + n, back) == export_rows::field_kind::number &&
         back.fixed6 && back.millionths == x.millionths && back.negative == x.negative;
}

double e13_5(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%13.5E", x);
  return std::strtod(text, nullptr);
}

}  // namespace uff58
