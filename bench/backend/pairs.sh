# Shared by the backend benches (sourced): figures from interleaved A/B pairs on a shared machine.
# Each run appends "A B" to a pairs file; the ratio of each pair is A/B, and the summary is the
# median ratio with the lowest and highest, so one noisy moment does not make the figure.

# ratio_summary FILE: "median=R min=R max=R pairs=N" of A/B over the lines "A B" of FILE.
ratio_summary() {
    awk '$2 > 0 { print $1 / $2 }' "$1" | sort -g | awk '
        { v[NR] = $1 }
        END {
            if (NR == 0) { print "median=n/a pairs=0"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "median=%.2f min=%.2f max=%.2f pairs=%d\n", m, v[1], v[NR], NR
        }'
}

# median_of FILE COLUMN: the median of one column of FILE.
median_of() {
    awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '
        { v[NR] = $1 }
        END {
            if (NR == 0) { print "n/a"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.2f\n", m
        }'
}

# percentile_of_pgbench_log FRACTION FILES...: a latency percentile in ms of pgbench -l
# transaction logs (FRACTION 0.99: the 99th).
percentile_of_pgbench_log() {
    f=$1; shift
    cat "$@" | awk '{ print $3 }' | sort -n | awk -v f="$f" '
        { v[NR] = $1 }
        END { i = int(NR * f); if (i < 1) i = 1; printf "%.2f", v[i] / 1000 }'
}

# field_of LINE NAME: the value of NAME=VALUE in a RESULT line.
field_of() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -n 1; }

# The load the machine was under, to say beside the figures.
load_line() { echo "LOAD $(cut -d' ' -f1-3 /proc/loadavg) cores=$(nproc)"; }
