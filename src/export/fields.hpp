// The numbers of one row of a sweep's files as users' tools leave them: fields split on blanks,
// tabs, commas or semicolons, a surrounding pair of quotes dropped, each parsed to the double
// strtod gives, fast where the field is spelled as "%lf" spells it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace export_rows {

// One field, parsed.
struct number {
  double value = 0.0;
  // Spelled as "%lf" spells it: an optional minus, 1 to 13 digits, a point, six digits; the
  // digits without the point are millionths.
  bool fixed6 = false;
  bool negative = false;
  std::uint64_t millionths = 0;
};

enum class field_kind { number, nonfinite, text };

// Parses the field [b, e) into n: a number, a nan or an infinity (n.value holds it), or text.
field_kind parse_field(const char* b, const char* e, number& n);

// The most fields a row of the sweep's files holds (f.out: three).
inline constexpr std::size_t max_fields = 3;

// What a row holds: up to max_fields numbers, or why not.
struct row_fields {
  std::size_t count = 0;  // fields found (all of them, even past max_fields)
  number numbers[max_fields];
  field_kind worst = field_kind::number;  // text, if any field is text; else nonfinite, if any
  std::size_t worst_at = 0;               // the first field of that kind, counted from 0
  std::string_view first;                 // the first field's text
};

// Splits the line [b, e) (its line end already dropped, a CR before it too) into fields, the
// first `parsed` of them parsed, the others counted.
void split_row(const char* b, const char* e, row_fields& row, std::size_t parsed = max_fields);

// Whether c separates fields.
inline bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';';
}

// The line's text for a message: control bytes and bytes past ASCII escaped as \xNN, cut to
// about 60 characters with "..." after.
std::string printable(std::string_view text);

// The shortest text of a number as the rows hold it: "%lf", its trailing zeros and point
// dropped ("20.000000" -> "20", "44.100000" -> "44.1").
std::string short_text(double x);

}  // namespace export_rows
