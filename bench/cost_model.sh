#!/usr/bin/env bash
# The measurements of the per-element cost model: element counts of each
# stream, and callgrind instruction counts (by instruction, for attribution)
# of one decoding run of the LZX decoder and of libdeflate on the same
# originals. bench/cost_model.py turns them into the tables.
#
# usage: bench/cost_model.sh [--build DIR] [--out DIR] [--window-bits N] [--label L] [--levels "1 6 9"] [--no-deflate] CORPUS_DIR [NAME ...]
#
# CORPUS_DIR holds NAME.bin and NAME.bin.lzx (as make_corpus.sh writes them;
# any directory of such pairs will do, an aligned offset one made with
# lzxenc --types 2 included). NAME defaults to text machine_code source logs
# compressed. The streams are for a window of 2^N bytes (default 15).
# Results go to OUT/L (default build/cost-model/<basename of CORPUS_DIR>):
#   NAME.lzx.counts              element_counts lzx
#   NAME.lzx.callgrind           callgrind of element_counts run-lzx
#   NAME.deflate-LEVEL.counts    element_counts deflate, for each level
#   NAME.deflate-LEVEL.callgrind callgrind of libdeflate_deflate_decompress's run
# Level 6 is the comparison (decode_bench's); the other levels only give the
# fit of libdeflate's costs more element mixtures to go by. --no-deflate
# skips libdeflate (for a second corpus of the same originals).
#
# The program is built in DIR (default build/cost-model-build) with the
# release options plus -g, which runs the same code as build/release.
# Needs valgrind, cmake and a C++20 compiler, libdeflate's headers and
# library (libdeflate-dev), python3 for cost_model.py and binutils' addr2line.
# Runs pinned to one processor (default 5; LZX_COST_CPU=N): callgrind counts
# do not depend on load, but the machine is shared. Installs nothing.
set -eu

build=""
out=""
bits=15
label=""
levels="1 6 9"
deflate=1
corpus=""
names=()
usage() {
    sed -n '7p' "$0" | sed 's/^# //' >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --window-bits) bits="$2"; shift 2 ;;
        --label) label="$2"; shift 2 ;;
        --levels) levels="$2"; shift 2 ;;
        --no-deflate) deflate=0; shift ;;
        -h|--help) usage ;;
        -*) echo "cost_model: unknown option $1" >&2; usage ;;
        *) if [ -z "$corpus" ]; then corpus="$1"; else names+=("$1"); fi; shift ;;
    esac
done
[ -n "$corpus" ] || usage
corpus=$(cd "$corpus" && pwd)
[ ${#names[@]} -gt 0 ] || names=(text machine_code source logs compressed)
cpu=${LZX_COST_CPU:-5}

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ -n "$build" ] || build="$root/build/cost-model-build"
[ -n "$label" ] || label=$(basename "$corpus")
[ -n "$out" ] || out="$root/build/cost-model"
out="$out/$label"
for tool in valgrind cmake; do
    command -v "$tool" >/dev/null || { echo "cost_model: $tool not found (see bench/README.md)" >&2; exit 1; }
done

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g" \
        -DLZX_BUILD_TESTS=OFF -DLZX_BUILD_TOOLS=OFF -DLZX_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target element_counts >/dev/null
counter="$(cd "$build" && pwd)/bench/element_counts"
mkdir -p "$out"
out=$(cd "$out" && pwd)
echo "binary $counter" >"$out/run.info"
echo "window_bits $bits" >>"$out/run.info"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lzx-cost.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The LZX run is collected inside lzx_decode_memory. libdeflate's exported
# function jumps into functions without symbols, where a toggle does not
# follow: its run is collected whole, and cost_model.py takes what was spent
# inside libdeflate's object (the decompression: the stream was compressed
# by another run).
callgrind() {  # OUTFILE FUNCTION|"" COMMAND...
    local file="$1" fn="$2"
    shift 2
    local toggle=()
    [ -z "$fn" ] || toggle=("--toggle-collect=$fn")
    taskset -c "$cpu" valgrind --tool=callgrind --dump-instr=yes "${toggle[@]}" \
        --callgrind-out-file="$file" "$@" >/dev/null 2>"$scratch/valgrind.log" ||
        { cat "$scratch/valgrind.log" >&2; exit 1; }
}

for name in "${names[@]}"; do
    original="$corpus/$name.bin"
    stream="$corpus/$name.bin.lzx"
    [ -f "$original" ] && [ -f "$stream" ] || { echo "cost_model: no $name.bin and $name.bin.lzx" >&2; continue; }
    echo "cost_model: $label/$name" >&2
    taskset -c "$cpu" "$counter" lzx "$stream" "$bits" "$original" >"$out/$name.lzx.counts"
    callgrind "$out/$name.lzx.callgrind" 'lzx_decode_memory*' "$counter" run-lzx "$stream" "$bits"
    [ "$deflate" = 1 ] || continue
    for level in $levels; do
        taskset -c "$cpu" "$counter" deflate "$original" "$level" "$scratch/deflate" \
            >"$out/$name.deflate-$level.counts"
        callgrind "$out/$name.deflate-$level.callgrind" "" \
            "$counter" run-libdeflate "$original" "$scratch/deflate"
    done
done
echo "cost_model: results in $out; bench/cost_model.py $(dirname "$out")" >&2
