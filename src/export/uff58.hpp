// Universal File Format dataset 58, "Function at Nodal DOF": the records as the published
// description fixes their fields, in the ASCII form (the values in 4E20.12) and the binary 58b
// form (8-byte little-endian IEEE doubles), for one real, evenly spaced time response.
#pragma once

#include <cstdint>
#include <string>

#include "export/fields.hpp"

namespace uff58 {

inline constexpr std::size_t id_width = 80;     // records 1 to 5, 80A1
inline constexpr std::size_t label_width = 20;  // the axes' labels, 20A1
inline constexpr int values_a_line = 4;         // record 12, 4E20.12
inline constexpr std::size_t value_width = 20;

struct dataset {
  std::string id[5];  // ID lines 1 to 5; ID line 3 the date, DD-MMM-YY HH:MM:SS
  std::uint64_t values = 0;
  double dt = 0.0;             // the abscissa increment; its minimum is 0
  std::string ordinate_label;  // at most label_width characters each
  std::string ordinate_units;
  bool binary = false;
};

// Everything before the values: the dataset's opening "-1", its number line and records 1 to 11.
// Its length depends only on d.binary, so that it can be written first and again when the
// counts are known.
std::string head(const dataset& d);
// Everything after the values: the end of the last line of values and the closing "-1".
std::string tail(const dataset& d);

// Writes x as Fortran's E20.12 field, as C's "%20.12E" spells it, into out (value_width bytes).
void write_e20_12(const export_rows::number& x, char* out);
// Whether the E20.12 text of x, read back, gives a double whose "%lf" is x's.
bool e20_12_keeps(const export_rows::number& x);
// Whether x as a double, printed with "%lf", spells the row's text.
bool double_keeps(const export_rows::number& x);

// What record 7's E13.5 increment reads back as (six significant digits).
double e13_5(double x);

}  // namespace uff58
