# Draws a sweep's two files as sweep.png, run in the folder that holds them:
#
#   gnuplot -c plot.gp                  frequency axis logarithmic for a log sweep
#   gnuplot -c plot.gp linear           or as chosen: "log" or "linear"
#   gnuplot -c plot.gp falling          the sweep read from its end, so that an upward sweep
#                                       falls (with "log" or "linear" too, in either order)
#   gnuplot -c plot.gp --help           what this says (-h too)
#
# The upper panel is the time history (d.out), the lower one the spectral and the sine
# argument frequency against time (f.out), on one time axis. Not told the law, the script tells
# it from the shape of the spectral frequency: halfway through a linear sweep it is the mean of
# its two ends, while a log sweep is then at their geometric mean, below it. It says which it
# chose. A sweep of more rows than the picture has pixels is drawn as what the picture can show:
# the time history as its envelope (the least and the greatest value in each pixel's column, a
# band one pixel wide where a cycle is narrower than that), the frequencies from every row in
# a few thousand, which lie on a smooth curve. A sweep that reaches half its sample rate is
# drawn with a warning in the picture and on standard error: its samples alias, and the time
# history drawn is not the sweep (a downward sweep of more than three octaves).
#
# It names no file but d.out, f.out and sweep.png, and runs no other program, so that it runs
# as it is on every system gnuplot runs on.

usage = "usage: gnuplot -c plot.gp [log | linear] [falling]"
axis = ""
falling = 0
do for [i = 1:ARGC] {
    if (ARGV[i] eq "-h" || ARGV[i] eq "--help") {
        set print "-"
        print usage
        print ""
        print "Draws d.out and f.out of the working directory as sweep.png: the time history above,"
        print "the spectral and the sine argument frequency below, on one time axis."
        print ""
        print "  log, linear  the frequency axis (by default: log for a log sweep, told from f.out)"
        print "  falling      the sweep read from its end, so that an upward sweep falls"
        print "  -h, --help   show this text"
        exit
    }
    if (ARGV[i] eq "log" || ARGV[i] eq "linear") { axis = ARGV[i] }
    if (ARGV[i] eq "falling") { falling = 1 }
    if (ARGV[i] ne "log" && ARGV[i] ne "linear" && ARGV[i] ne "falling") {
        print sprintf("plot.gp: unknown argument %s (log, linear or falling)", ARGV[i])
        print usage
        exit status 2
    }
}

# One pass over f.out: its rows (every one counted), how many hold a number for both the time and
# the spectral frequency (nan and inf are none), the last time and the spectral frequency's
# range. Columns alone, no expression: an expression on every row takes four times as long.
# Where no row holds both, the rows are counted one by one. gnuplot warns of a file with no
# valid point; the words after it say what that means here.
undefine STATS_*
stats 'f.out' using 1:2 nooutput
if (exists("STATS_records")) {
    numbered = STATS_records
    rows = STATS_records + STATS_invalid
    T = STATS_max_x
    s_lo = STATS_min_y
    s_hi = STATS_max_y
} else {
    numbered = 0
    rows = 0
    stats 'f.out' using (rows = rows + 1, 0) nooutput
}
# Whether a file is in the folder, asked of the system's shell: where a read found no rows, a
# file missing and a file empty call for other remedies.
windows = strstrt(GPVAL_SYSNAME, "Windows") > 0
there(name) = windows ? system(sprintf('if exist "%s" (echo 1) else (echo 0)', name)) eq "1" : \
    system(sprintf("test -e '%s' && echo 1 || echo 0", name)) eq "1"
missing(name) = sprintf("plot.gp: there is no %s in this folder: run the script in the folder " . \
    "where tavrel wrote\nits files (d.out and f.out), or run tavrel here first.", name)
not_ours = "plot.gp: f.out holds rows, but not tavrel's: no row holds numbers separated by " . \
    "blanks\n(time, spectral and argument frequency). A spreadsheet's CSV or another tool's " . \
    "file?\nDraw the f.out tavrel wrote, or save the rows with blanks between the numbers."
if (rows == 0) {
    if (!there("f.out")) { print missing("f.out"); exit status 1 }
    undefine STATS_*
    stats 'f.out' using 1 nooutput
    if (exists("STATS_records") && STATS_records > 0) { print not_ours; exit status 1 }
    print "plot.gp: f.out holds no rows: the run that emptied it ended before its sweep (at a"
    print "question, or refused: see its message). Run tavrel again, answering all five questions."
    exit status 1
}
no_sweep = "the answers made no sweep.\n" . \
    "An answer that is not a plain number (20k, 1,5) is read only as far as it is one, and\n" . \
    "every answer after it as 0; a duration or an ending frequency of 0 gives no step. Check\n" . \
    "the run's plan (octaves, dt, ntimes) and run tavrel again with plain numbers."
if (numbered == 0) {
    # No row of numbers: commas or semicolons in the first field are another tool's separators.
    first_text = ""
    stats 'f.out' every ::0::0 using (first_text = strcol(1), 0) nooutput
    if (strstrt(first_text, ",") > 0 || strstrt(first_text, ";") > 0) { print not_ours; exit status 1 }
}
if (numbered < rows) {
    print sprintf("plot.gp: %d of %d rows of f.out hold no number for the time or the spectral", \
        rows - numbered, rows)
    print "frequency (nan or inf): " . no_sweep
    exit status 1
}
if (rows < 2 || T <= 0) {
    print "plot.gp: f.out holds one row, a sweep of no duration: nothing to draw. Run tavrel again"
    print "with a duration of more than one step (dt)."
    exit status 1
}

# Times as drawn: from the start, or, falling, from the end.
x(t) = falling ? T - t : t

# The amplitudes. A sweep of more rows than the picture has pixels keeps, for each pixel's
# column, the least and the greatest value (its envelope), found in the same pass, and draws
# each column as one bar from its least to its greatest: a column that holds a peak of the sweep
# reaches it, where a curve through the columns' ends would cut across the peaks between them.
width = 1000
left = 0.09
right = 0.97
columns = int((right - left) * width + 0.5)  # the plot area's width in pixels
undefine STATS_*
if (rows > 4 * columns) {
    array lo[columns + 1]
    array hi[columns + 1]
    do for [i = 1:columns + 1] { lo[i] = NaN; hi[i] = NaN }
    k = columns / T
    # A time past the last of f.out (a longer d.out) is put in the last column: the counts
    # then tell the files apart.
    stats 'd.out' using (b = int(x($1) * k) + 1, b = (b < 1) ? 1 : (b > columns + 1) ? \
        columns + 1 : b, v = $2, \
        (!(v >= lo[b])) ? lo[b] = v : 0, (!(v <= hi[b])) ? hi[b] = v : 0, v) \
        nooutput
} else {
    stats 'd.out' using 2 nooutput
}
if (!exists("STATS_records") || STATS_records == 0) {
    if (!there("d.out")) { print missing("d.out"); exit status 1 }
    print "plot.gp: no row of d.out holds a number for the amplitude (nan or inf): " . no_sweep
    exit status 1
}
a_lo = STATS_min
a_hi = STATS_max
# The two files of one run hold a row each for every sample; a run stopped before its end (kill
# -9, a crash) may leave d.out longer, or either with a torn last row.
d_rows = STATS_records + STATS_invalid
if (d_rows != rows) {
    print sprintf("plot.gp: d.out holds %d rows and f.out %d: the files of a run that was " . \
        "stopped before it\nended (kill -9, a crash), not one sweep's. ", d_rows, rows) . \
        (windows ? "Cut both to the rows both hold (tavrel-export.exe uff says how many),\n" . \
        "then draw them again." : \
        "Count the whole rows of each\n(wc -l d.out f.out, which counts no torn row) and " . \
        "cut both to the smaller count N, which\nkeeps whole rows only: head -n N d.out > " . \
        "d.even && mv d.even d.out, and the same for f.out.")
    exit status 1
}

# What the picture needs of f.out from the rows it draws (every row in a few thousand of a long
# sweep, the first and the last always): both ends of the spectral frequency, the range of both
# frequencies (above 0, for a log axis), and the last row's phase for a falling sweep. An
# expression on every row would take seconds.
step = (rows > 4 * columns) ? int(rows / (4 * columns)) : 1
stats 'f.out' every ::0::0 using 2 nooutput
f_first = STATS_min
stats 'f.out' every ::(rows - 1)::(rows - 1) using 2 nooutput
f_last = STATS_min
stats 'f.out' every ::(rows - 1)::(rows - 1) using 3 nooutput
a_last = STATS_min
positive(y) = (y > 0) ? y : NaN
# The sine argument frequency from the second row on: a log sweep's is 0 at t = 0 (no phase over
# no time), a point that would take the axis down to 0 and squash the sweep into its top.
stats 'f.out' every ::0::0 using 3 nooutput
a_first = STATS_min
a_zero = (a_first == 0 && f_first != 0 && !falling)
f_lo = s_lo
f_hi = s_hi
stats 'f.out' every step::1 using 3 nooutput
f_lo = (STATS_min < f_lo) ? STATS_min : f_lo
f_hi = (STATS_max > f_hi) ? STATS_max : f_hi
f_lo = (f_last < f_lo) ? f_last : f_lo
f_hi = (f_last > f_hi) ? f_last : f_hi
p_lo = 1e300; p_hi = -1e300
stats 'f.out' every step using (positive($2)) nooutput
if (STATS_records > 0) { p_lo = STATS_min; p_hi = STATS_max }
stats 'f.out' every step::1 using (positive($3)) nooutput
if (STATS_records > 0) {
    p_lo = (STATS_min < p_lo) ? STATS_min : p_lo
    p_hi = (STATS_max > p_hi) ? STATS_max : p_hi
}
p_lo = (f_last > 0 && f_last < p_lo) ? f_last : p_lo
p_hi = (f_last > p_hi) ? f_last : p_hi

law = "linear"
if (rows >= 3) {
    # The time halfway is the last row's half: one middle row, or the mean of two.
    stats 'f.out' using 2 every ::int((rows - 1) / 2)::int(rows / 2) nooutput
    middle = STATS_mean
    mean = (f_first + f_last) / 2
    scale = (abs(f_first) > abs(f_last)) ? abs(f_first) : abs(f_last)
    if (abs(middle - mean) > 1e-9 * scale + 3e-6) { law = "log" }
}
if (axis eq "") { axis = law }

# The samples hold only frequencies below half their rate; above it they alias.
top = (abs(f_lo) > abs(f_hi)) ? abs(f_lo) : abs(f_hi)
half_rate = (rows - 1) / T / 2
aliased = (top >= half_rate)
if (aliased) {
    alias_words = sprintf("The sweep reaches %g Hz, but its samples, %g a second, can hold only\n" . \
        "frequencies below %g Hz (half their rate): the time history drawn is not the sweep.\n" . \
        "Sweep upward instead, from %g Hz to %g Hz, and draw it from its end (plot.gp falling).", \
        top, 2 * half_rate, half_rate, f_last, f_first)
    print "plot.gp: warning: " . alias_words
}

# On a log axis the first row's 0 has no place, nor has any other value at or below 0; and a
# span of under half an octave reads the same on either axis, which gives it round ticks.
log_axis = (axis eq "log" && p_hi > p_lo && p_hi / p_lo >= 1.5)

# Falling, the sine argument frequency is the phase from the end, over the time from the end:
# (P(T) - P(t)) / (T - t), with the phase P(t) = t times the argument frequency.
phase_end = a_last * T
argument(t, a) = falling ? ((T - t > 0) ? (phase_end - a * t) / (T - t) : NaN) : a
shown(y) = (log_axis && y <= 0) ? NaN : y

f_from = falling ? f_last : f_first
f_to = falling ? f_first : f_last
# A dwell (one frequency throughout) is titled as one: no law can be read from its frequencies.
dwell = (f_lo == f_hi)
title = dwell ? sprintf("Sine dwell at %g Hz for %g s", f_first, T) : \
    sprintf("%s sine sweep, %g Hz to %g Hz in %g s%s", \
    (law eq "log") ? "Logarithmic" : "Linear", f_from, f_to, T, \
    falling ? " (read from its end)" : "")

set print "-"
print sprintf("%s: frequency axis %s", title, log_axis ? "log" : "linear")
set terminal pngcairo size width,760 font "sans,10"
set output 'sweep.png'
set multiplot title title font "sans,12"

# One time axis for both panels: the same margins and range, whatever the numbers' widths.
set lmargin at screen left
set rmargin at screen right
set xrange [0:T]
set grid
set xlabel "time (s)"

set tmargin at screen 0.90
set bmargin at screen 0.57
set ylabel "amplitude (d.out)"
# The amplitude's own range and a twentieth more at each end, not rounded out to the ticks.
a_margin = (a_hi > a_lo) ? (a_hi - a_lo) / 20 : 1
set yrange [a_lo - a_margin:a_hi + a_margin]
if (aliased) {
    set label 1 "ALIASED: " . alias_words at graph 0.5, graph 0.5 center front \
        textcolor rgb "#c00000" font "sans,11" boxed
    set style textbox opaque fillcolor rgb "#ffffff" border lc rgb "#c00000"
}
if (rows > 4 * columns) {
    set style fill solid 1.0 noborder
    # Each bar half a pixel wider at both sides, over its neighbours: bars that met edge to
    # edge would leave seams of background where the edges fall between pixels.
    plot lo using (($1 - 0.5) / k):(0):(($1 - 1.5) / k):(($1 + 0.5) / k):2:(hi[int($1)]) \
        with boxxyerror fillcolor rgb "#1f5fa8" notitle
    set style fill empty
} else {
    plot 'd.out' using (x($1)):2 with lines linewidth 1 linecolor rgb "#1f5fa8" notitle
}

unset label 1
set tmargin at screen 0.44
set bmargin at screen 0.08
set ylabel "frequency, Hz (f.out)"
if (log_axis) {
    # Ticks on round values: 1, 2, 5 in each decade over a wide span, more over a narrow one.
    # The range itself widened by a twentieth at each end, so that no tick sits on the frame.
    set logscale y
    margin = (p_hi / p_lo) ** 0.05
    set yrange [p_lo / margin:p_hi * margin]
    mantissas = (p_hi / p_lo > 30) ? "1 2 5" : (p_hi / p_lo > 4) ? "1 2 3 5 7" : \
        "1 1.2 1.5 2 2.5 3 4 5 6 8"
    set ytics ()
    ticks = ""
    do for [e = floor(log10(p_lo)) : ceil(log10(p_hi))] {
        do for [m in mantissas] {
            v = real(m) * 10.0 ** e
            if (v >= p_lo / margin && v <= p_hi * margin) {
                set ytics add (sprintf("%g", v) v)
                ticks = ticks . sprintf(" %g", v)
            }
        }
    }
    unset mytics
    print sprintf("frequency ticks:%s", ticks)
} else {
    margin = (f_hi > f_lo) ? (f_hi - f_lo) / 20 : 1
    set yrange [f_lo - margin:f_hi + margin]
}
# The key in the gap above the panel, where it covers no curve.
set key at screen 0.53, screen 0.47 center center horizontal
plot 'f.out' every step using (x($1)):(shown($2)) with lines linewidth 2 \
         linecolor rgb "#b8420f" title "spectral freq", \
     'f.out' every step::(a_zero ? 1 : 0) using (x($1)):(shown(argument($1, $3))) with lines \
         linewidth 2 dashtype 2 linecolor rgb "#2a8a3e" \
         title a_zero ? "sine argument freq (0 at t = 0, not drawn)" : "sine argument freq"

unset multiplot
