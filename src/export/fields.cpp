// Fields of a row: the "%lf" spelling read digit by digit, anything else through strtod.
#include "export/fields.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numtext/numtext.hpp"

namespace export_rows {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The six digits at p as a number; false where one is no digit. The two bytes before p are
// the field's (a digit and the point).
bool six_digits(const char* p, std::uint32_t& value) {
  if constexpr (std::endian::native == std::endian::little) {
    // All six at once, as eight with two leading zeros, the first in the lowest byte: one load
    // of the eight bytes that end with them.
    std::uint64_t w;
    std::memcpy(&w, p - 2, 8);
    w = (w & ~std::uint64_t{0xffff}) | 0x3030;
    const std::uint64_t high = 0xf0f0f0f0f0f0f0f0u, zeros = 0x3030303030303030u;
    if ((w & high) != zeros || ((w + 0x0606060606060606u) & high) != zeros) return false;
    w = (w & 0x0f0f0f0f0f0f0f0fu) * 2561 >> 8;
    w = (w & 0x00ff00ff00ff00ffu) * 6553601 >> 16;
    value = static_cast<std::uint32_t>((w & 0x0000ffff0000ffffu) * 42949672960001u >> 32);
    return true;
  } else {
    value = 0;
    for (int k = 0; k < 6; ++k) {
      if (!is_digit(p[k])) return false;
      value = value * 10 + static_cast<std::uint32_t>(p[k] - '0');
    }
    return true;
  }
}

// The "%lf" spelling at p, -?d{1,13}\.d{6}, followed by the line's end e or a separator: the
// number into n and the field's end; nullptr where the field is spelled otherwise.
const char* scan_fixed6(const char* p, const char* e, number& n) {
  const bool negative = p < e && *p == '-';
  const char* digits = p + (negative ? 1 : 0);
  const char* q = digits;
  std::uint64_t m = 0;
  while (q < e && is_digit(*q)) m = m * 10 + static_cast<std::uint64_t>(*q++ - '0');
  std::uint32_t six;
  if (q == digits || q - digits > 13 || e - q < 7 || *q != '.' || !six_digits(q + 1, six) ||
      (q + 7 < e && !is_separator(q[7]))) {
    return nullptr;
  }
  m = m * 1000000 + six;
  n.fixed6 = true;
  n.negative = negative;
  n.millionths = m;
  if (m < (std::uint64_t{1} << 53)) {
    // Both operands are exact below 2^53, so the one rounding of the quotient is strtod's.
    const double v = static_cast<double>(m) / 1e6;
    n.value = negative ? -v : v;
  } else {
    char text[24];
    const auto length = static_cast<std::size_t>(q + 7 - p);
    std::memcpy(text, p, length);
    text[length] = '\0';
    n.value = std::strtod(text, nullptr);
  }
  return q + 7;
}

}  // namespace

field_kind parse_field(const char* b, const char* e, number& n) {
  if (e - b >= 2 && *b == '"' && e[-1] == '"') ++b, --e;
  if (scan_fixed6(b, e, n) == e) return field_kind::number;
  n = number{};
  char text[80];
  const std::size_t length = static_cast<std::size_t>(e - b);
  if (length == 0 || length >= sizeof text) return field_kind::text;
  std::memcpy(text, b, length);
  text[length] = '\0';
  // strtod takes leading blanks and hexadecimal; a field has no blanks, and a row of ours no hex.
  if (text[0] == '0' && length > 1 && (text[1] == 'x' || text[1] == 'X')) return field_kind::text;
  char* end = nullptr;
  n.value = std::strtod(text, &end);
  if (end != text + length) return field_kind::text;
  return std::isfinite(n.value) ? field_kind::number : field_kind::nonfinite;
}

void split_row(const char* b, const char* e, row_fields& row, std::size_t parsed) {
  row.count = 0;
  row.worst = field_kind::number;
  row.worst_at = 0;
  row.first = {};
  const char* p = b;
  while (true) {
    while (p < e && is_separator(*p)) ++p;
    if (p == e) return;
    const char* start = p;
    number scratch;
    number& n = row.count < max_fields ? row.numbers[row.count] : scratch;
    field_kind kind = field_kind::number;
    if (row.count < parsed && (p = scan_fixed6(start, e, n)) != nullptr) {
      // The program's own spelling, read as the field's end was found.
    } else {
      p = start;
      while (p < e && !is_separator(*p)) ++p;
      if (row.count < parsed) kind = parse_field(start, p, n);
    }
    if (row.count == 0) row.first = std::string_view(start, static_cast<std::size_t>(p - start));
    if (kind != field_kind::number &&
        (row.worst == field_kind::number ||
         (row.worst == field_kind::nonfinite && kind == field_kind::text))) {
      row.worst = kind;
      row.worst_at = row.count;
    }
    ++row.count;
  }
}

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= 60) {
      out += "...";
      break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string short_text(double x) {
  char text[fixed6_max + 1];
  std::string s(text, format_fixed6(x, text));
  const auto point = s.find('.');
  if (point == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

}  // namespace export_rows
