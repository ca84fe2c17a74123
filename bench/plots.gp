# Plots of a benchmark report; bench/report.sh calls it with data='DIR' out='DIR'.
# Bars are medians, error bars the minimum and maximum of the runs. Boxes with error bars take
# x:y:ylow:yhigh:half-width.
set terminal pngcairo size 900,520 font ",10" noenhanced
set style fill solid 0.6 border -1
set boxwidth 0.6
set grid ytics
set key inside top right vertical

set output out.'/throughput.png'
set title 'One large document: throughput per sender'
set ylabel 'MiB/s'
set xtics rotate by -20
set yrange [0:*]
plot data.'/throughput.dat' using 0:2:3:4:(0.3):xtic(1) with boxerrorbars lc rgb '#4477aa' notitle

set output out.'/small-docs.png'
set title 'Small documents: documents per second (each a whole cycle)'
set ylabel 'documents/s'
set xtics norotate
set boxwidth 0.35
# Each group's label under the middle of its group, from an invisible series at the group's x.
plot data.'/small.dat' using ($0-0.18):2:3:4:(0.17) with boxerrorbars lc rgb '#4477aa' title '4 KiB', \
     '' using ($0+0.18):5:6:7:(0.17) with boxerrorbars lc rgb '#ee6677' title '64 KiB', \
     '' using 0:(NaN):xtic(1) with points notitle

set output out.'/latency.png'
set key outside bottom center horizontal
set title 'End of document (EndDocPort, or half-close to close): median and 99th percentile'
set ylabel 'microseconds'
set boxwidth 0.18
set yrange [0:*]
plot data.'/latency.dat' using ($0-0.3):2:3:4:(0.09) with boxerrorbars lc rgb '#4477aa' title '4 KiB median', \
     '' using ($0-0.1):5:6:7:(0.09) with boxerrorbars lc rgb '#88aadd' title '4 KiB p99', \
     '' using ($0+0.1):8:9:10:(0.09) with boxerrorbars lc rgb '#ee6677' title '64 KiB median', \
     '' using ($0+0.3):11:12:13:(0.09) with boxerrorbars lc rgb '#f4aabb' title '64 KiB p99', \
     '' using 0:(NaN):xtic(1) with points notitle

set output out.'/sustain.png'
set key inside top right vertical
set title 'Sustained rate of 4 KiB documents while TIME_WAIT connections accumulate'
set xlabel 'documents sent in the namespace'
set ylabel 'documents/s (per chunk)'
set xtics auto
plot data.'/sustain.dll.dat' using 1:2 with linespoints title 'host_bench (DLL)', \
     data.'/sustain.raw-bind.dat' using 1:2 with linespoints title 'raw_send --bind', \
     data.'/sustain.raw.dat' using 1:2 with linespoints title 'raw_send'

set output out.'/ports.png'
set key inside bottom right vertical
set multiplot layout 1,2 title 'Many ports: one thread, port and printer each'
set logscale x 2
set xlabel 'ports'
# Room beyond the largest count, so that its points and whiskers sit inside the frame.
stats data.'/ports.dat' using 1 nooutput
set xrange [0.7:STATS_max * 1.5]
set title 'aggregate throughput'
set ylabel 'MiB/s'
plot data.'/ports.dat' using 1:2:3:4 with yerrorlines title 'host_bench (DLL)', \
     '' using 1:5:6:7 with yerrorlines title 'raw_send'
set title 'documents per second (4 KiB)'
set ylabel 'documents/s'
plot data.'/ports.dat' using 1:8:9:10 with yerrorlines title 'host_bench (DLL)', \
     '' using 1:11:12:13 with yerrorlines title 'raw_send --bind'
unset multiplot

# Last, since a run without root has no long-link data and gnuplot stops at the first empty plot.
set output out.'/longlink.png'
set multiplot layout 1,2 title 'Long links: one large document over a delayed link'
unset logscale x
set xrange [-2:*]
set xtics (0, 5, 20, 50)
set xlabel 'one-way delay, ms (the round trip is about twice that)'
set key inside top right vertical
set title 'throughput'
set ylabel 'MiB/s'
set yrange [0:*]
plot data.'/longlink.dat' using 1:2:3:4 with yerrorlines title 'DLL (host_bench)', \
     '' using 1:5:6:7 with yerrorlines title 'raw_send'
set title 'DLL ÷ raw_send, within each round'
set ylabel 'ratio'
set yrange [0:1.5]
plot data.'/longlink.dat' using 1:8:9:10 with yerrorlines title 'DLL ÷ raw_send', \
     0.9 with lines dashtype 2 lc rgb '#888888' title 'target 0.9'
unset multiplot
