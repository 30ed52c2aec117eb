#!/usr/bin/env bash
# Whole process, side by side: lzxdec against a peer on each corpus file,
# timed in alternated pairs with an A/A pair (lzxdec against a copy of
# itself under another name and directory) in the same batch.
#
# usage: bench/whole_process_ab.sh [--lzxdec PATH] [--pairs N] [--cpu N] CORPUS_DIR
#
# CORPUS_DIR is what bench/make_corpus.sh made (FILE.bin, its raw stream
# FILE.bin.lzx, gzip -6's FILE.bin.gz). Each command runs in a directory of
# its own under build/whole-process (on the disk, not tmpfs), pinned with
# taskset -c N (default the last CPU), its input in the page cache, and
# removes its output inside the timed command. After a warm-up of each
# (whose output is compared with the original), N pairs (default 30) run
# A then B, B then A, ...; a pair's ratio is B's wall time (date +%s%N) over
# A's, so above 1 means lzxdec is faster, and the figure is the median of
# the pairs with the extremes. Peers: libdeflate-gunzip and gzip -d on the
# .gz file, cp of the original; a missing one is skipped. Installs nothing.
set -euo pipefail

lzxdec=build/release/lzxdec
pairs=30
cpu=$(($(nproc) - 1))
while [ $# -gt 1 ]; do
    case "$1" in
        --lzxdec) lzxdec=$2; shift 2 ;;
        --pairs) pairs=$2; shift 2 ;;
        --cpu) cpu=$2; shift 2 ;;
        *) break ;;
    esac
done
corpus=${1:?usage: bench/whole_process_ab.sh [--lzxdec PATH] [--pairs N] [--cpu N] CORPUS_DIR}
lzxdec=$(realpath "$lzxdec")
work=build/whole-process
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")

now() { date +%s%N; }

# Runs one command in its directory, pinned; prints its wall time in ns.
run() {
    local dir=$1
    shift
    local t0 t1
    cd "$dir"
    t0=$(now)
    taskset -c "$cpu" "$@"
    t1=$(now)
    cd - >/dev/null
    echo $((t1 - t0))
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# The command lines, one per name, run by bash -c in their directory.
declare -A cmd
setup() {
    local name=$1 file=$2
    local d="$work/$name"
    rm -rf "$d"
    mkdir -p "$d"
    case "$name" in
        lzxdec) cp "$file.lzx" "$d/input.bin"; cp "$lzxdec" "$d/lzxdec"; cmd[$name]="./lzxdec; rm -f output.bin" ;;
        lzxdec-copy) cp "$file.lzx" "$d/input.bin"; cp "$lzxdec" "$d/lzxdec-copy"; cmd[$name]="./lzxdec-copy; rm -f output.bin" ;;
        libdeflate-gunzip) cp "$file.gz" "$d/in.gz"; cmd[$name]="libdeflate-gunzip -c in.gz > out; rm -f out" ;;
        gzip) cp "$file.gz" "$d/in.gz"; cmd[$name]="gzip -d -c in.gz > out; rm -f out" ;;
        cp) cp "$file" "$d/in"; cmd[$name]="cp in out; rm -f out" ;;
    esac
    cat "$d"/* >/dev/null
}

check() {
    local name=$1 file=$2
    local d="$work/$name"
    case "$name" in
        lzxdec | lzxdec-copy) (cd "$d" && "./$name" || true) ; out="$d/output.bin"; ref=$(head -c $(($(stat -c %s "$file") / 32768 * 32768)) "$file" | sha256sum) ;;
        libdeflate-gunzip) libdeflate-gunzip -c "$d/in.gz" >"$d/out"; out="$d/out"; ref=$(sha256sum <"$file") ;;
        gzip) gzip -d -c "$d/in.gz" >"$d/out"; out="$d/out"; ref=$(sha256sum <"$file") ;;
        cp) cp "$d/in" "$d/out"; out="$d/out"; ref=$(sha256sum <"$file") ;;
    esac
    [ "$(sha256sum <"$out")" = "$ref" ] || { echo "$name: wrong output for $file" >&2; exit 1; }
    rm -f "$out"
}

# Prints the median ratio (B's time over A's) and its extremes.
ratio() {
    local a=$1 b=$2 i ta tb
    local ratios=()
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            ta=$(run "$work/$a" bash -c "${cmd[$a]}")
            tb=$(run "$work/$b" bash -c "${cmd[$b]}")
        else
            tb=$(run "$work/$b" bash -c "${cmd[$b]}")
            ta=$(run "$work/$a" bash -c "${cmd[$a]}")
        fi
        ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN {printf "%.4f", b / a}')")
    done
    local m lo hi
    m=$(printf '%s\n' "${ratios[@]}" | median)
    lo=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
    hi=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
    printf '%.3f (%s .. %s)' "$m" "$lo" "$hi"
}

echo "CPU $cpu of $(nproc); load $(cut -d' ' -f1-3 /proc/loadavg); $pairs pairs a ratio"
echo
echo "| file | A/A | libdeflate-gunzip | gzip -d | cp |"
echo "|---|---|---|---|---|"
for file in "$corpus"/*.bin; do
    [ -e "$file.lzx" ] && [ -e "$file.gz" ] || continue
    peers=(lzxdec-copy)
    command -v libdeflate-gunzip >/dev/null && peers+=(libdeflate-gunzip)
    command -v gzip >/dev/null && peers+=(gzip)
    peers+=(cp)
    setup lzxdec "$file"
    check lzxdec "$file"
    row="| $(basename "$file")"
    for p in lzxdec-copy libdeflate-gunzip gzip cp; do
        if [[ " ${peers[*]} " != *" $p "* ]]; then
            row+=" | (missing)"
            continue
        fi
        setup "$p" "$file"
        check "$p" "$file"
        row+=" | $(ratio lzxdec "$p")"
    done
    echo "$row |"
done
echo
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
