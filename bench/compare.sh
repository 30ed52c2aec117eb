#!/usr/bin/env bash
# Whole-process, file-to-file decompression of each corpus file by lzxdec and
# by gzip -d, libdeflate-gunzip, zstd -d, against a plain cp of the original;
# and the peak resident memory of each.
#
# usage: bench/compare.sh [--lzxdec PATH] [--cpu N] [--rounds R] [--runs K] [--overwrite] CORPUS_DIR
#
# CORPUS_DIR is what bench/make_corpus.sh made. Every command is pinned to one
# processor (taskset -c N, default the last one) and timed by hyperfine
# without a shell. The commands alternate: each of R rounds (default 3) runs
# every command K times (default 5) after one warm-up, starting each round
# with the next command in turn. MB/s is 10^6 bytes of output per second over
# the median of all R x K runs. Each output is compared with the original once
# before timing. Every output file is removed before each run, so that each
# command creates it afresh (gzip, libdeflate-gunzip and zstd replace an
# existing file that way themselves); --overwrite leaves them in place, and
# the commands that truncate and rewrite (lzxdec, cp) then also pay for what
# the file system does on closing a rewritten file (ext4 starts writing it
# back at once). Needs hyperfine,
# python3 and taskset; /usr/bin/time for the memory figures (a python3
# wrapper when it is missing). Installs nothing.
set -eu

lzxdec=""
cpu=""
rounds=3
runs=5
overwrite=0
corpus=""

usage() {
    sed -n '6p' "$0" | sed 's/^# //' >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --lzxdec) lzxdec="$2"; shift 2 ;;
        --cpu) cpu="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --overwrite) overwrite=1; shift ;;
        -h|--help) usage ;;
        -*) echo "compare: unknown option $1" >&2; usage ;;
        *) [ -z "$corpus" ] || usage; corpus="$1"; shift ;;
    esac
done
[ -n "$corpus" ] || usage
corpus=$(cd "$corpus" && pwd)

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ -n "$lzxdec" ] || lzxdec="$root/build/release/lzxdec"
[ -x "$lzxdec" ] || { echo "compare: no lzxdec at $lzxdec (build it, or pass --lzxdec)" >&2; exit 1; }
lzxdec=$(cd "$(dirname "$lzxdec")" && pwd)/$(basename "$lzxdec")
for tool in hyperfine python3 taskset; do
    command -v "$tool" >/dev/null || { echo "compare: $tool not found (see bench/README.md)" >&2; exit 1; }
done
[ -n "$cpu" ] || cpu=$(( $(nproc) - 1 ))

# The commands, run from the lzxdec directory of a file's scratch area. Each
# peer reads and writes in a directory of its own beside it.
labels=("lzxdec" "gzip -d" "libdeflate-gunzip" "zstd -d" "cp")
tools=("$lzxdec" gzip libdeflate-gunzip zstd cp)
commands=(
    "$lzxdec"
    "gzip -d -k -f ../gzip/data.gz"
    "libdeflate-gunzip -k -f ../libdeflate/data.gz"
    "zstd -d -q -f ../zstd/data.zst -o ../zstd/data"
    "cp ../cp/data.bin ../cp/data"
)
inputs=("input.bin" "../gzip/data.gz" "../libdeflate/data.gz" "../zstd/data.zst" "../cp/data.bin")
outputs=("output.bin" "../gzip/data" "../libdeflate/data" "../zstd/data" "../cp/data")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lzx-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

if [ -x /usr/bin/time ]; then
    peak_kib() {  # peak resident set of a command, in KiB
        /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
    }
else
    peak_kib() {
        python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
    }
fi

# One line per file: name|original bytes|input.bin bytes|label=peak KiB|...;
# the timings are in NAME/round*.json.
results="$scratch/results.txt"
: >"$results"

# The files of bench/make_corpus.sh in its order, then any others.
names=()
for name in machine_code text source compressed compressed_stored logs text_frame_blocks; do
    [ -f "$corpus/$name.bin" ] && names+=("$name")
done
for original in "$corpus"/*.bin; do
    name=$(basename "$original" .bin)
    case " ${names[*]} " in *" $name "*) ;; *) names+=("$name") ;; esac
done

for name in "${names[@]}"; do
    original="$corpus/$name.bin"
    [ -f "$original.lzx" ] || continue
    area="$scratch/$name"
    mkdir -p "$area/lzx" "$area/gzip" "$area/libdeflate" "$area/zstd" "$area/cp"
    cp "$original.lzx" "$area/lzx/input.bin"
    cp "$original" "$area/cp/data.bin"
    [ -f "$original.gz" ] && cp "$original.gz" "$area/gzip/data.gz"
    [ -f "$original.libdeflate.gz" ] && cp "$original.libdeflate.gz" "$area/libdeflate/data.gz"
    [ -f "$original.zst" ] && cp "$original.zst" "$area/zstd/data.zst"
    cd "$area/lzx"
    active=()
    for i in "${!commands[@]}"; do
        command -v "${tools[$i]}" >/dev/null || { echo "compare: ${tools[$i]} not found; left out" >&2; continue; }
        [ -f "${inputs[$i]}" ] || continue
        read -r -a words <<<"${commands[$i]}"
        status=0
        taskset -c "$cpu" "${words[@]}" || status=$?
        if [ "$status" != 0 ]; then
            echo "compare: $name: ${labels[$i]} exited with status $status" >&2
            exit 1
        fi
        if ! cmp -s "${outputs[$i]}" "$original"; then
            echo "compare: $name: the output of ${labels[$i]} differs from the original" >&2
            exit 1
        fi
        active+=("$i")
    done

    echo "compare: $name ($(stat -c %s "$original") bytes): ${#active[@]} commands, $rounds rounds of $runs runs on CPU $cpu" >&2
    n=${#active[@]}
    for ((round = 0; round < rounds; round++)); do
        args=()
        prepare=()
        for ((k = 0; k < n; k++)); do
            i=${active[$(( (round + k) % n ))]}
            args+=(--command-name "${labels[$i]}" "taskset -c $cpu ${commands[$i]}")
            if [ "$overwrite" = 1 ]; then prepare+=(--prepare "true"); else prepare+=(--prepare "rm -f ${outputs[$i]}"); fi
        done
        hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$area/round$round.json" "${prepare[@]}" "${args[@]}" \
            >/dev/null
    done

    line="$name|$(stat -c %s "$original")|$(stat -c %s "$area/lzx/input.bin")"
    for i in "${active[@]}"; do
        read -r -a words <<<"${commands[$i]}"
        line="$line|${labels[$i]}=$(peak_kib "${words[@]}")"
    done
    echo "$line" >>"$results"
    cd "$scratch"
    find "$area" -type f ! -name '*.json' -delete
done

python3 - "$scratch" "$results" "${labels[@]}" <<'EOF'
import glob, json, os, statistics, sys

scratch, results, labels = sys.argv[1], sys.argv[2], sys.argv[3:]
rows = []
for line in open(results):
    name, original, input_bytes, *peaks = line.rstrip("\n").split("|")
    times, cpu = {}, {}
    for path in sorted(glob.glob(os.path.join(scratch, name, "round*.json"))):
        for r in json.load(open(path))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
            # user and system are means over the round's runs.
            cpu.setdefault(r["command"], []).extend([r["user"] + r["system"]] * len(r["times"]))
    peak = dict(p.split("=", 1) for p in peaks)
    rows.append((name, int(original), int(input_bytes), times, peak, cpu))

def table(title, index, average):
    counts = sorted({str(len(t)) for r in rows for t in r[index].values()})
    print(title % "/".join(counts))
    print("(N.NNx) = lzxdec speed / that command's speed")
    print("%-18s" % "file" + "".join("%20s" % l for l in labels))
    for row in rows:
        def mbps(label):
            t = row[index].get(label)
            return row[1] / average(t) / 1e6 if t and average(t) > 0 else None
        base = mbps("lzxdec")
        cells = []
        for l in labels:
            v = mbps(l)
            if v is None:
                cells.append("%20s" % "-")
            elif l == "lzxdec" or not base:
                cells.append("%20.0f" % v)
            else:
                cells.append("%20s" % ("%.0f (%.2fx)" % (v, base / v)))
        print("%-18s" % row[0] + "".join(cells))
    print()

table("Whole-process decompression, MB/s of output (10^6 bytes/s) by wall-clock time, median of %s runs",
      3, statistics.median)
table("The same by CPU time (user + system, mean of %s runs): steadier when other work shares the processor",
      5, statistics.mean)

print("Peak resident memory, KiB")
print("%-18s %14s %14s %6s" % ("file", "input.bin", "limit", "") + "".join("%20s" % l for l in labels))
for row in rows:
    limit_kib = (row[2] + 4 * 1048576) / 1024
    lzx_peak = row[4].get("lzxdec")
    verdict = "-" if not lzx_peak else ("ok" if int(lzx_peak) <= limit_kib else "OVER")
    print("%-18s %14.0f %14.0f %6s" % (row[0], row[2] / 1024, limit_kib, verdict)
          + "".join("%20s" % row[4].get(l, "-") for l in labels))
print("(limit = input.bin + 4 MiB; the verdict is lzxdec's)")
EOF
