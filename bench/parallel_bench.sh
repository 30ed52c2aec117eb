#!/usr/bin/env bash
# The multi-core benchmark of the lzx tool: each measurement a ratio of two
# commands timed side by side in one run, on a large corpus of real files.
#
# usage: bench/parallel_bench.sh [options] CORPUS
#
# CORPUS is a file, or a directory from bench/make_big_corpus.sh, whose *.bin
# files are joined in the order of their names into one input (once, in the
# work directory). Options:
#   --lzx PATH            the tool (default build/release/tools/lzx)
#   --work DIR            inputs made here and outputs written here (default
#                         build/parallel-bench); it must be on a disk, not tmpfs
#   --pairs N             timed pairs for each ratio, after a warm-up (default 5)
#   --level N             encoding level (default 5)
#   --reset-interval R    frames between reset points of the raw stream
#                         (default 256: 8 MiB)
#   --size-mib N          only the first N MiB of the input (a quick run)
#   --only LIST           some sections only, comma-separated: encode, decode,
#                         file, peers, raw, memory (default all)
#
# A ratio compares commands A and B: warm-up runs of both (their outputs are
# checked against the input with cmp then, outside the timing), then N pairs
# alternated (A then B, B then A, ...), each timed by the wall clock
# (date +%s%N); the ratio of a pair is B's time over A's (above 1: A is
# faster), and the figure is the median over the pairs, with the extremes.
# MB/s is the input's (decoded) size in 10^6 bytes over the median time;
# "CPUs" is the median CPU time (user and system, from the shell's times)
# over the median wall time: how many CPUs the command kept busy, which
# tells a tool that cannot use the cores from a machine that others share.
# Inputs are read once before timing so that they are in the page cache;
# outputs go to files in the work directory, written and removed inside the
# timed command, so that both commands of a pair pay for the same file work.
#
#   encode   lzx -T0 against lzx -T1 (the same level), to a file
#   decode   lzx -d -c -T0 > /dev/null and lzx -t -T0 against -T1
#   file     lzx -d -T0 to a file against cp of the decoded file
#   peers    lzx -t -T0 against xz -T0 -t on xz's own multi-threaded file
#            (xz -T0), and against pzstd -t on pzstd's own file
#   raw      lzx -d --format=raw --reset-interval R -T0 against -T1, to
#            /dev/null, on a raw stream that lzx --format=raw wrote
#   memory   peak resident memory (GNU time's %M) of encoding and decoding at
#            -T1, -T2, -T4 and -T0, and so the memory a thread adds
#
# The core count is that of the process's CPU affinity; the script prints it
# with nproc, taskset -p and the load average, and the load after each ratio.
# Targets are printed beside the figures. A tool that does not take -T runs
# as one thread: the ratios of -T0 to -T1 are skipped, its own speeds are
# measured, and peers compare with it as it is. A missing peer (xz, pzstd,
# GNU time) skips its comparison with a message. Any command that fails, and
# any output that differs from the input, stops the script with status 1.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
lzx="$root/build/release/tools/lzx"
work="$root/build/parallel-bench"
pairs=5
level=5
reset_interval=256
size_mib=""
only="encode,decode,file,peers,raw,memory"
corpus=""

usage() {
    sed -n '5p' "$0" | sed 's/^# //' >&2
    exit 2
}
die() {
    echo "parallel_bench: $*" >&2
    exit 1
}
number() {
    case "$2" in
        '' | *[!0-9]*) echo "parallel_bench: $1 needs a number" >&2; exit 2 ;;
    esac
}

while [ $# -gt 0 ]; do
    case "$1" in
        --lzx | --work | --pairs | --level | --reset-interval | --size-mib | --only)
            [ $# -ge 2 ] || usage
            case "$1" in
                --lzx) lzx="$2" ;;
                --work) work="$2" ;;
                --pairs) number "$1" "$2"; pairs="$2" ;;
                --level) number "$1" "$2"; level="$2" ;;
                --reset-interval) number "$1" "$2"; reset_interval="$2" ;;
                --size-mib) number "$1" "$2"; size_mib="$2" ;;
                --only) only="$2" ;;
            esac
            shift 2
            ;;
        -h | --help) usage ;;
        -*) echo "parallel_bench: unknown option $1" >&2; usage ;;
        *) [ -z "$corpus" ] || usage; corpus="$1"; shift ;;
    esac
done
[ -n "$corpus" ] || usage
if [ "$pairs" -lt 1 ] || [ "$pairs" -gt 51 ]; then
    echo "parallel_bench: --pairs must be 1 .. 51" >&2
    exit 2
fi
[ "$reset_interval" -ge 1 ] || { echo "parallel_bench: --reset-interval must be at least 1" >&2; exit 2; }
[ -x "$lzx" ] || die "no lzx at $lzx (build it: cmake --build --preset release --target lzx)"
[ -e "$corpus" ] || die "no corpus at $corpus"
for section in ${only//,/ }; do
    case "$section" in
        encode | decode | file | peers | raw | memory) ;;
        *) echo "parallel_bench: unknown section $section" >&2; exit 2 ;;
    esac
done
wants() { [[ ",$only," == *",$1,"* ]]; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
lzx=$(cd "$(dirname "$lzx")" && pwd)/$(basename "$lzx")

# ---- The machine ----------------------------------------------------------------

# The CPUs this process may run on, counted from its affinity list (nproc
# would also follow OMP_NUM_THREADS).
cpu_list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
cores=$(echo "$cpu_list" | awk -F, '{ n = 0; for (i = 1; i <= NF; i++) { split($i, r, "-"); n += (r[2] == "" ? 1 : r[2] - r[1] + 1) } print n }')
[ "$cores" -ge 1 ] || die "cannot read the CPU affinity"
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

echo "# parallel_bench"
echo
echo "- lzx: $("$lzx" -V 2>&1 | head -n 1)"
echo "- CPUs: $cores in the affinity ($cpu_list); nproc $(nproc); $(taskset -p $$ 2>/dev/null || echo 'taskset: not found')"
echo "- load average at the start: $(loadavg)"
echo "- $(grep -m1 '^model name' /proc/cpuinfo | sed 's/^model name[[:space:]]*: //'), $(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "- work directory on $(df -T "$work" | awk 'NR == 2 { print $2 }')"

if printf '' | "$lzx" -T1 -c >/dev/null 2>&1; then
    has_t=1
    T0="-T0"
    t0_label="-T0"
else
    has_t=0
    T0=""
    t0_label="(no -T)"
    echo "- this lzx takes no -T: it runs as one thread; the ratios of -T0 to -T1 are skipped"
fi

# ---- The inputs -----------------------------------------------------------------

q() { printf '%q' "$1"; }

# A file is made again only when what it was made from changed: its stamp
# records the sources' names, sizes and times and the command.
stamp_of() {
    local f
    for f in "$@"; do stat -c '%n %s %Y' -- "$f"; done
}
fresh() {  # fresh FILE STAMP
    [ -f "$1" ] && [ -f "$1.stamp" ] && [ "$(cat "$1.stamp")" = "$2" ]
}

if [ -d "$corpus" ]; then
    shopt -s nullglob
    parts=("$corpus"/*.bin)
    shopt -u nullglob
    [ ${#parts[@]} -gt 0 ] || die "no *.bin files in $corpus"
else
    parts=("$corpus")
fi
input="$work/input.bin"
stamp="$(stamp_of "${parts[@]}") size=${size_mib:-all}"
if ! fresh "$input" "$stamp"; then
    echo "- joining ${#parts[@]} file(s) into $input"
    if [ -n "$size_mib" ]; then
        # cat stops on the pipe once head has enough; the size tells.
        { cat -- "${parts[@]}" || true; } | head -c $((size_mib * 1048576)) >"$input"
        want=$(stat -c %s -- "${parts[@]}" | awk -v n=$((size_mib * 1048576)) '{ t += $1 } END { printf "%.0f", t < n ? t : n }')
        [ "$(stat -c %s "$input")" = "$want" ] || die "could not read the corpus"
    else
        cat -- "${parts[@]}" >"$input"
    fi
    echo "$stamp" >"$input.stamp"
fi
bytes=$(stat -c %s "$input")
[ "$bytes" -gt 0 ] || die "the input is empty"
echo "- input: $bytes bytes ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB) from ${#parts[@]} file(s)"

# make_file FILE DESCRIPTION COMMAND [TOOL]: runs COMMAND (which writes FILE)
# unless FILE is fresh for the input, the command and the tool's file.
make_file() {
    local file="$1" what="$2" cmd="$3" st
    st="$(stamp_of "$input" "${4:-$input}") $cmd"
    if ! fresh "$file" "$st"; then
        echo "- making $what"
        eval "$cmd" || die "failed: $cmd"
        echo "$st" >"$file.stamp"
    fi
}

# ---- Timing ---------------------------------------------------------------------

# Runs a command string and leaves its wall time in seconds in $elapsed and
# the CPU time (user and system) of the processes it ran in $cpu: the
# shell's times for its children, before and after, read without a fork.
timed() {
    local start end u0 s0 u1 s1
    times >"$work/times.txt"
    { read -r _ _; read -r u0 s0; } <"$work/times.txt"
    start=$(date +%s%N)
    eval "$1" || die "failed: $1"
    end=$(date +%s%N)
    times >"$work/times.txt"
    { read -r _ _; read -r u1 s1; } <"$work/times.txt"
    read -r elapsed cpu <<<"$(awk -v a="$start" -v b="$end" -v t="$u0 $s0 $u1 $s1" '
        function sec(x,  m) { m = x; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", x); sub(/s$/, "", x); return m * 60 + x }
        BEGIN { split(t, v, " "); printf "%.6f %.6f", (b - a) / 1e9, sec(v[3]) + sec(v[4]) - sec(v[1]) - sec(v[2]) }')"
}

# The median of the numbers given (the mean of the middle two for an even
# count), and the smallest and largest: "median min max".
stats() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.6f %.6f %.6f", m, v[1], v[NR] }'
}
mbps() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", b / t / 1e6 }'; }
fmt() { awk -v x="$1" 'BEGIN { printf "%.3f", x }'; }
# CPUs kept busy on average: CPU time over wall time.
busy() { awk -v c="$1" -v t="$2" 'BEGIN { printf "%.1f", c / t }'; }

results=()  # rows of the summary table
A_WARM="" B_WARM=""
note() { results+=("$1"); }

# compare NAME TARGET GOAL: times A and B. The caller sets A_LABEL, A_CMD,
# A_CHECK, A_WARM and the same for B: CMD is timed (and removes what it
# writes); WARM, if set, is the warm-up in its place (one that keeps its
# output); CHECK runs once after the warm-up and fails if the output is
# wrong. GOAL, if not empty, is the least median ratio (B's time over A's)
# that meets TARGET.
compare() {
    local name="$1" target="$2" goal="$3" i ta=() tb=() ca=() cb=() r=() verdict="" sa sb med lo hi ua ub
    echo
    echo "## $name: $A_LABEL against $B_LABEL"
    timed "${A_WARM:-$A_CMD}"
    eval "$A_CHECK" || die "$A_LABEL: wrong output ($A_CHECK)"
    timed "${B_WARM:-$B_CMD}"
    eval "$B_CHECK" || die "$B_LABEL: wrong output ($B_CHECK)"
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            timed "$A_CMD"; ta+=("$elapsed"); ca+=("$cpu")
            timed "$B_CMD"; tb+=("$elapsed"); cb+=("$cpu")
        else
            timed "$B_CMD"; tb+=("$elapsed"); cb+=("$cpu")
            timed "$A_CMD"; ta+=("$elapsed"); ca+=("$cpu")
        fi
        r+=("$(awk -v a="${ta[i]}" -v b="${tb[i]}" 'BEGIN { printf "%.6f", b / a }')")
        echo "pair $((i + 1)): $A_LABEL $(fmt "${ta[i]}") s (CPU $(fmt "${ca[i]}") s), $B_LABEL $(fmt "${tb[i]}") s" \
            "(CPU $(fmt "${cb[i]}") s), ratio $(fmt "${r[i]}")"
    done
    read -r sa _ _ <<<"$(stats "${ta[@]}")"
    read -r sb _ _ <<<"$(stats "${tb[@]}")"
    read -r med lo hi <<<"$(stats "${r[@]}")"
    read -r ua _ _ <<<"$(stats "${ca[@]}")"
    read -r ub _ _ <<<"$(stats "${cb[@]}")"
    if [ -n "$goal" ]; then
        if awk -v m="$med" -v g="$goal" 'BEGIN { exit !(m >= g) }'; then verdict="met"; else verdict="NOT met"; fi
    fi
    echo "median: $A_LABEL $(fmt "$sa") s ($(mbps "$sa") MB/s, CPU $(fmt "$ua") s), $B_LABEL $(fmt "$sb") s" \
        "($(mbps "$sb") MB/s, CPU $(fmt "$ub") s); ratio $(fmt "$med") ($(fmt "$lo") .. $(fmt "$hi")); load $(loadavg)"
    note "| $name | $A_LABEL | $(mbps "$sa") | $(busy "$ua" "$sa") | $B_LABEL | $(mbps "$sb") | $(busy "$ub" "$sb") | $(fmt "$med") ($(fmt "$lo") .. $(fmt "$hi")) | $target | $verdict | $(cut -d' ' -f1 /proc/loadavg) |"
    A_WARM="" B_WARM=""
}

# measure NAME LABEL CMD WARM CHECK: one command alone, for its speed (where
# there is nothing to set it against); WARM and CHECK as for compare.
measure() {
    local name="$1" label="$2" cmd="$3" warm="$4" check="$5" i t=() c=() s u
    echo
    echo "## $name: $label"
    timed "${warm:-$cmd}"
    eval "$check" || die "$label: wrong output ($check)"
    for ((i = 0; i < pairs; i++)); do
        timed "$cmd"; t+=("$elapsed"); c+=("$cpu")
        echo "run $((i + 1)): $(fmt "$elapsed") s, CPU $(fmt "$cpu") s"
    done
    read -r s _ _ <<<"$(stats "${t[@]}")"
    read -r u _ _ <<<"$(stats "${c[@]}")"
    echo "median: $(fmt "$s") s ($(mbps "$s") MB/s, CPU $(fmt "$u") s); load $(loadavg)"
    note "| $name | $label | $(mbps "$s") | $(busy "$u" "$s") | | | | | | | $(cut -d' ' -f1 /proc/loadavg) |"
}

skip() {
    echo
    echo "## $1: skipped: $2"
    note "| $1 | skipped: $2 | | | | | | | | | |"
}

# The goals as ratios of B's time over A's.
goal_scaling=$(awk -v c="$cores" 'BEGIN { printf "%.3f", 0.7 * c }')
goal_raw=$(awk -v c="$cores" 'BEGIN { printf "%.3f", 0.5 * c }')
goal_cp=$(awk 'BEGIN { printf "%.3f", 1 / 1.3 }')

L=$(q "$lzx")
IN=$(q "$input")
W=$(q "$work")
same="cmp -- - $IN"  # a check: standard input is the input

# Every input that a section reads, made once and checked once.
enc="$work/input.bin.lzx"
E=$(q "$enc")
make_file "$enc" "the .lzx file (level $level)" "$L -q $T0 -$level -f -o $E $IN" "$lzx"
"$lzx" -d -c $T0 "$enc" | cmp -- - "$input" || die "$enc does not decode to the input"

raw="$work/input.bin.raw"
R=$(q "$raw")
raw_opts="--format=raw --reset-interval $reset_interval"
if wants raw; then
    make_file "$raw" "the raw stream (reset interval $reset_interval)" "$L -q $T0 -$level $raw_opts -c $IN > $R" "$lzx"
    # shellcheck disable=SC2086 # the options are words
    "$lzx" -d -c $raw_opts --size "$bytes" "$raw" | cmp -- - "$input" || die "$raw does not decode to the input"
fi

if wants peers && command -v xz >/dev/null; then
    make_file "$work/input.bin.xz" "xz's file (xz -T0)" "xz -T0 -k -c -- $IN > $W/input.bin.xz"
fi
if wants peers && command -v pzstd >/dev/null; then
    make_file "$work/input.bin.zst" "pzstd's file (pzstd -p $cores)" "pzstd -q -p $cores -c -- $IN > $W/input.bin.zst"
fi

# Into the page cache.
for f in "$input" "$enc" "$raw" "$work/input.bin.xz" "$work/input.bin.zst"; do
    [ -f "$f" ] && cat -- "$f" >/dev/null
done
echo "- encoded: .lzx $(stat -c %s "$enc") bytes$([ -f "$raw" ] && echo ", raw $(stat -c %s "$raw") bytes")"

# ---- The sections -----------------------------------------------------------------

if wants encode; then
    out="$work/out.lzx"
    O=$(q "$out")
    check_enc="$L -d -c $T0 $O | $same && rm -f $O"
    if [ "$has_t" = 1 ]; then
        A_LABEL="lzx -$level -T0" A_CMD="$L -q -$level -T0 -f -o $O $IN && rm -f $O"
        A_WARM="$L -q -$level -T0 -f -o $O $IN" A_CHECK="$check_enc"
        B_LABEL="lzx -$level -T1" B_CMD="$L -q -$level -T1 -f -o $O $IN && rm -f $O"
        B_WARM="$L -q -$level -T1 -f -o $O $IN" B_CHECK="$check_enc"
        compare "encode" ">= 0.7 x $cores = $goal_scaling" "$goal_scaling"
    else
        measure "encode" "lzx -$level $t0_label" "$L -q -$level -f -o $O $IN && rm -f $O" \
            "$L -q -$level -f -o $O $IN" "$check_enc"
    fi
fi

if wants decode; then
    if [ "$has_t" = 1 ]; then
        A_LABEL="lzx -d -c -T0" A_CMD="$L -d -c -T0 $E > /dev/null" A_CHECK="$L -d -c -T0 $E | $same"
        B_LABEL="lzx -d -c -T1" B_CMD="$L -d -c -T1 $E > /dev/null" B_CHECK="$L -d -c -T1 $E | $same"
        compare "decode to /dev/null" ">= 0.7 x $cores = $goal_scaling" "$goal_scaling"
        A_LABEL="lzx -t -T0" A_CMD="$L -t -T0 $E" A_CHECK=":"
        B_LABEL="lzx -t -T1" B_CMD="$L -t -T1 $E" B_CHECK=":"
        compare "test" ">= 0.7 x $cores = $goal_scaling" "$goal_scaling"
    else
        measure "decode to /dev/null" "lzx -d -c $t0_label" "$L -d -c $E > /dev/null" "" "$L -d -c $E | $same"
        measure "test" "lzx -t $t0_label" "$L -t $E" "" ":"
    fi
fi

if wants file; then
    out="$work/out.bin"
    O=$(q "$out")
    A_LABEL="lzx -d $t0_label to a file" A_CMD="$L -d $T0 -f -o $O $E && rm -f $O"
    A_WARM="$L -d $T0 -f -o $O $E" A_CHECK="cmp -- $O $IN && rm -f $O"
    B_LABEL="cp" B_CMD="cp -- $IN $O && rm -f $O"
    B_WARM="cp -- $IN $O" B_CHECK="cmp -- $O $IN && rm -f $O"
    compare "decode to a file" "time within 1.3 x cp's: >= $goal_cp" "$goal_cp"
fi

if wants peers; then
    if command -v xz >/dev/null; then
        A_LABEL="lzx -t $t0_label" A_CMD="$L -t $T0 $E" A_CHECK=":"
        B_LABEL="xz -T0 -t" B_CMD="xz -T0 -t -- $W/input.bin.xz" B_CHECK=":"
        compare "test against xz" "faster than xz -T0 -t: > 1" "1.000001"
    else
        skip "test against xz" "xz not found"
    fi
    if command -v pzstd >/dev/null; then
        A_LABEL="lzx -t $t0_label" A_CMD="$L -t $T0 $E" A_CHECK=":"
        B_LABEL="pzstd -t -p $cores" B_CMD="pzstd -q -t -p $cores -- $W/input.bin.zst" B_CHECK=":"
        compare "test against pzstd" "(beside xz)" ""
    else
        skip "test against pzstd" "pzstd not found"
    fi
fi

if wants raw; then
    raw_dec="$L -d -c $raw_opts --size $bytes"
    if [ "$has_t" = 1 ]; then
        A_LABEL="raw -d -T0" A_CMD="$raw_dec -T0 $R > /dev/null" A_CHECK="$raw_dec -T0 $R | $same"
        B_LABEL="raw -d -T1" B_CMD="$raw_dec -T1 $R > /dev/null" B_CHECK="$raw_dec -T1 $R | $same"
        compare "raw decode, R=$reset_interval" ">= 0.5 x $cores = $goal_raw" "$goal_raw"
    else
        measure "raw decode, R=$reset_interval" "raw -d $t0_label" "$raw_dec $R > /dev/null" "" "$raw_dec $R | $same"
    fi
fi

memory=()
if wants memory; then
    if [ ! -x /usr/bin/time ] || ! /usr/bin/time -f %M true >/dev/null 2>&1; then
        skip "peak memory" "GNU time (/usr/bin/time) not found"
    else
        echo
        echo "## peak memory"
        # max_rss COMMAND: the peak resident memory in KiB.
        max_rss() {
            eval "/usr/bin/time -f %M -o $W/rss.txt $1" || die "failed: $1"
            tail -n 1 "$work/rss.txt"
        }
        declare -A mem_enc mem_dec
        if [ "$has_t" = 1 ]; then threads="1 2 4 0"; else threads="1"; fi
        for t in $threads; do
            flag="-T$t" label="-T$t"
            [ "$has_t" = 1 ] || flag="" label="(no -T)"
            mem_enc[$t]=$(max_rss "$L -q -$level $flag -c $IN > /dev/null")
            mem_dec[$t]=$(max_rss "$L -d -c $flag $E > /dev/null")
            echo "$label: encode $((mem_enc[$t] / 1024)) MiB, decode $((mem_dec[$t] / 1024)) MiB"
            memory+=("| $label | $((mem_enc[$t] / 1024)) | $((mem_dec[$t] / 1024)) |")
        done
        if [ "$has_t" = 1 ]; then
            # What a thread adds, between two thread counts of the threaded
            # calls (-T1 takes the one-thread push calls, another path), and
            # -T0 runs $cores threads.
            per_thread() {  # per_thread KIB_AT_M M KIB_AT_N N
                awk -v a="$1" -v m="$2" -v b="$3" -v n="$4" 'BEGIN { if (n <= m) { print "-"; exit }
                    x = (b - a) / (n - m) / 1024; printf "%.1f", (x < 0.05 && x > -0.05) ? 0 : x }'
            }
            for k in 4 0; do
                n=$k
                [ "$k" = 0 ] && n=$cores
                e=$(per_thread "${mem_enc[2]}" 2 "${mem_enc[$k]}" "$n")
                d=$(per_thread "${mem_dec[2]}" 2 "${mem_dec[$k]}" "$n")
                echo "a thread adds, from -T2 to -T$k ($n threads): encode $e MiB, decode $d MiB"
                memory+=("| a thread adds, -T2 to -T$k ($n threads) | $e | $d |")
            done
        fi
    fi
fi

# ---- Summary ------------------------------------------------------------------------

echo
echo "## summary ($cores CPUs, $pairs pairs, input $bytes bytes, load at the end $(loadavg))"
echo
echo "Ratio: B's time over A's, median of the pairs (extremes); above 1, A is faster."
echo "CPUs: CPU time (user and system) over wall time, medians: how many CPUs a command kept busy."
echo
echo "| measure | A | A MB/s | A CPUs | B | B MB/s | B CPUs | ratio | target | verdict | load |"
echo "|---|---|---:|---:|---|---:|---:|---|---|---|---:|"
printf '%s\n' "${results[@]}"
if [ ${#memory[@]} -gt 0 ]; then
    echo
    echo "| threads | encode max RSS (MiB) | decode max RSS (MiB) |"
    echo "|---|---:|---:|"
    printf '%s\n' "${memory[@]}"
fi
