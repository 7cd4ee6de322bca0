# Draws a sweep's two files as sweep.png, run in the folder that holds them:
#
#   gnuplot -c tools/plot.gp            frequency axis logarithmic for a log sweep
#   gnuplot -c tools/plot.gp linear     or as chosen: "log" or "linear"
#
# The upper panel is the time history (d.out), the lower one the spectral and the sine
# argument frequency against time (f.out). Not told the law, the script tells it from the shape
# of the spectral frequency: halfway through a linear sweep it is the mean of its two ends,
# while a log sweep is then at their geometric mean, below it. It says which it chose.

axis = (ARGC >= 1) ? ARG1 : ""
if (axis ne "log" && axis ne "linear") {
    stats 'f.out' using 2 nooutput
    rows = STATS_records
    axis = "linear"
    if (rows >= 3) {
        stats 'f.out' using 2 every ::0::0 nooutput
        first = STATS_min
        stats 'f.out' using 2 every ::(rows - 1)::(rows - 1) nooutput
        last = STATS_min
        # The time halfway is the last row's half: one middle row, or the mean of two.
        stats 'f.out' using 2 every ::int((rows - 1) / 2)::int(rows / 2) nooutput
        middle = STATS_mean
        mean = (first + last) / 2
        scale = (abs(first) > abs(last)) ? abs(first) : abs(last)
        if (abs(middle - mean) > 1e-6 * scale + 1e-6) { axis = "log" }
    }
}
set print "-"
print sprintf("frequency axis: %s", axis)

set terminal pngcairo size 1000,750 font "sans,10"
set output 'sweep.png'
set multiplot layout 2,1 title "Sine sweep"

set title "Time history (d.out)"
set xlabel "time (s)"
set ylabel "amplitude"
set grid
unset logscale y
plot 'd.out' using 1:2 with lines linewidth 1 linecolor rgb "#1f5fa8" notitle

# On a log axis the first row's 0 has no place: it is left out.
shown(y) = (axis eq "log" && y <= 0) ? NaN : y

set title "Frequency history (f.out)"
set ylabel "frequency (Hz)"
if (axis eq "log") {
    # Decade tics alone leave a sweep of an octave or two with one label: eight tics in
    # equal ratios instead.
    stats 'f.out' using (shown($2)) nooutput
    lo = STATS_min; hi = STATS_max
    stats 'f.out' using (shown($3)) nooutput
    lo = (STATS_min < lo) ? STATS_min : lo
    hi = (STATS_max > hi) ? STATS_max : hi
    set logscale y
    if (hi > lo) { set ytics lo, (hi / lo) ** (1.0 / 8) }
    set format y "%.4g"
}
set autoscale yfix  # the data's own range, not the next decade
set offsets 0, 0, graph 0.05, graph 0.05
set key top left
plot 'f.out' using 1:(shown($2)) with lines linewidth 2 linecolor rgb "#b8420f" \
         title "spectral freq", \
     'f.out' using 1:(shown($3)) with lines linewidth 2 dashtype 2 \
         linecolor rgb "#2a8a3e" title "sine argument freq"

unset multiplot
