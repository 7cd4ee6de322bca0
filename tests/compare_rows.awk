# Holds one platform's rows to another's, row by row, where each platform's libm may round sin
# and pow differently in the last bit. Input: the lines of
#   paste -d' ' A/d.out A/f.out B/d.out B/f.out     (line ends without CR)
# that is t v t f_spec f_arg (platform A), then the same five of platform B.
#   awk -v amp=A -v rate=R -v law=log|linear -f compare_rows.awk
# Times, and a linear sweep's frequencies, use no libm function: they must be the same text.
# A log sweep's frequencies and every value may differ by what one-ulp differences give after
# the magnification the formulas apply, plus one unit of the sixth decimal where the two
# doubles fall on either side of a rounding boundary. Prints the rows that differ and fails on
# any row outside those bounds.
function abs(x) { return x < 0 ? -x : x }
BEGIN {
  eps = 8 * 2.220446049250313e-16  # a few ulps, relative
  unit = 1.0000001e-6              # one unit of the sixth decimal, with room for its own text
  ln2 = log(2)
  pi2 = 2 * atan2(0, -1)
  differ = 0
  bad = 0
}
{
  if (NF != 10) { print "row " NR ": " NF " fields, not 10"; bad++; next }
  same = ($1 == $6 && $2 == $7 && $3 == $8 && $4 == $9 && $5 == $10)
  if (same) next
  differ++
  t = $1; v = $2; fs = $4; fa = $5
  if ($1 != $6 || $3 != $8) { print "row " NR ": the times differ"; bad++; next }
  phase = fa * t
  if (law == "log") {
    # phase = (g - 1) * start / (ln2 * rate): an ulp of g = 2^(rate t) moves it by
    # g * start / (ln2 * rate) = f_spec / (ln2 * rate) times the ulp.
    dphase = eps * (abs(fs / (ln2 * rate)) + abs(phase))
    dfs = eps * abs(fs) + unit
    dfa = (t > 0 ? dphase / t : 0) + unit
  } else {
    dphase = eps * abs(phase)
    dfs = 0
    dfa = 0
  }
  dv = abs(amp) * (pi2 * dphase + eps) + unit
  if (abs($4 - $9) > dfs || abs($5 - $10) > dfa || abs($2 - $7) > dv) {
    print "row " NR ": beyond one-ulp differences: " $1 " " $2 " " $4 " " $5 " against " \
          $7 " " $9 " " $10
    bad++
  }
}
END {
  print differ " of " NR " rows differ"
  exit bad > 0
}
