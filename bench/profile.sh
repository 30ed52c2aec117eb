#!/usr/bin/env bash
# Where lzxdec spends its time on each corpus file: instruction and branch
# counts under callgrind (repeatable, unaffected by other load), by function
# and by source line; optionally a perf sample of the whole process, kernel
# included.
#
# usage: bench/profile.sh [--build DIR] [--out DIR] [--perf] [--peers] CORPUS_DIR [NAME ...]
#
# The profiled lzxdec is built in DIR (default build/bench-profile) with the
# release options plus debug information, so that it runs the same code as
# build/release. Callgrind files and full annotations go to --out (default
# DIR/profiles). NAME picks corpus files (default: all with a .lzx stream).
# --peers also counts the instructions and mispredicted branches of gzip -d,
# libdeflate-gunzip and zstd -d on the same files, for a comparison that no
# other load on the machine disturbs. Needs valgrind (callgrind_annotate),
# python3, and perf for --perf.
set -eu

build=""
out=""
use_perf=0
use_peers=0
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
        --perf) use_perf=1; shift ;;
        --peers) use_peers=1; shift ;;
        -h|--help) usage ;;
        -*) echo "profile: unknown option $1" >&2; usage ;;
        *) if [ -z "$corpus" ]; then corpus="$1"; else names+=("$1"); fi; shift ;;
    esac
done
[ -n "$corpus" ] || usage
corpus=$(cd "$corpus" && pwd)

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ -n "$build" ] || build="$root/build/bench-profile"
[ -n "$out" ] || out="$build/profiles"
for tool in valgrind callgrind_annotate python3; do
    command -v "$tool" >/dev/null || { echo "profile: $tool not found (see bench/README.md)" >&2; exit 1; }
done
if [ "$use_perf" = 1 ]; then
    command -v perf >/dev/null || { echo "profile: perf not found" >&2; exit 1; }
fi

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g" \
        -DLZX_BUILD_TESTS=OFF -DLZX_BUILD_TOOLS=OFF -DLZX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target lzxdec >/dev/null
lzxdec=$(cd "$build" && pwd)/lzxdec
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ ${#names[@]} -eq 0 ]; then
    for name in machine_code text source compressed compressed_stored logs text_frame_blocks; do
        [ -f "$corpus/$name.bin.lzx" ] && names+=("$name")
    done
    for f in "$corpus"/*.bin; do
        name=$(basename "$f" .bin)
        case " ${names[*]} " in *" $name "*) ;; *) [ -f "$f.lzx" ] && names+=("$name") ;; esac
    done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lzx-profile.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

for name in "${names[@]}"; do
    original="$corpus/$name.bin"
    cp "$original.lzx" input.bin
    valgrind --tool=callgrind --branch-sim=yes --callgrind-out-file="$out/callgrind.$name" "$lzxdec" 2>/dev/null ||
        { echo "profile: $name: lzxdec failed under callgrind" >&2; exit 1; }
    cmp -s output.bin "$original" || { echo "profile: $name: output differs from the original" >&2; exit 1; }
    callgrind_annotate --auto=yes --show-percs=no --threshold=100 "$out/callgrind.$name" >"$out/annotated.$name.txt"
    python3 - "$name" "$(stat -c %s "$original")" "$(stat -c %s input.bin)" "$out/annotated.$name.txt" <<'EOF'
import re, sys

name, out_bytes, in_bytes, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
text = open(path).read().splitlines()
events = next(l.split(":", 1)[1].split() for l in text if l.startswith("Events shown:"))
ix = {e: i for i, e in enumerate(events)}
row = re.compile(r"^\s*((?:(?:[\d,]+|\.)\s+){%d})(.*)$" % len(events))

def numbers(cells):
    return [0 if c == "." else int(c.replace(",", "")) for c in cells.split()]

# One walk: the totals, the function table, then each annotated source with
# its line numbers (every source line is printed, with dots where it has no
# cost; "=>" lines are calls, with the callee's inclusive cost and count).
totals, functions, lines, calls = None, [], [], {}
source, line_no = None, 0
for line in text:
    if line.startswith("-- Auto-annotated source:"):
        source, line_no = line.split(":", 1)[1].strip().rsplit("/", 1)[-1], 0
        continue
    m = re.match(r"^-- line (\d+) -", line)
    if m:
        line_no = int(m.group(1))
        continue
    m = row.match(line)
    if not m:
        continue
    values, rest = numbers(m.group(1)), m.group(2)
    if rest.strip() == "events annotated":
        break
    if rest.startswith("PROGRAM TOTALS"):
        totals = values
    elif source is None:
        if ":" in rest:
            functions.append((values, rest.split(" [")[0].split(":", 1)[1].split("(")[0]))
    elif rest.startswith("=>"):
        c = re.search(r":([^(]+)\(.*\(([\d,]+)x\)\s*$", rest)
        if c:
            calls[c.group(1)] = calls.get(c.group(1), 0) + int(c.group(2).replace(",", ""))
    else:
        lines.append((values, "%s:%d" % (source, line_no), rest.strip()))
        line_no += 1
if totals is None:
    sys.exit("profile: no totals in " + path)

def pct(values, event):
    total = totals[ix[event]] if event in ix else 0
    return "%5.1f%%" % (100.0 * values[ix[event]] / total) if total else "     -"

ir = totals[ix["Ir"]]
branches = "Bcm" in ix
print("== %s: %d bytes out of %d in ==" % (name, out_bytes, in_bytes))
summary = "instructions %.1fM (%.2f per output byte)" % (ir / 1e6, ir / out_bytes)
if branches:
    bc, bcm = totals[ix["Bc"]], totals[ix["Bcm"]]
    summary += "; conditional branches %.1fM, %.2fM mispredicted (%.1f%%, %.1f per KiB of output)" % (
        bc / 1e6, bcm / 1e6, 100.0 * bcm / bc if bc else 0, 1024.0 * bcm / out_bytes)
print(summary)
# Clones of one function (constant-propagated copies, say) count as one.
merged = {}
for values, fn in functions:
    merged[fn] = [a + b for a, b in zip(merged.get(fn, [0] * len(values)), values)]
print("by function (self cost):          Ir    Bcm")
for fn, values in sorted(merged.items(), key=lambda f: -f[1][0])[:8]:
    if values[0] * 200 < ir:
        break
    called = " (%d calls)" % calls[fn] if fn in calls else ""
    print("  %-28s %s %s%s" % (fn, pct(values, "Ir"), pct(values, "Bcm") if branches else "", called))
print("hottest lines by instructions:       Ir    Bcm")
for values, where, src in sorted(lines, key=lambda l: -l[0][0])[:12]:
    print("  %-28s %s %s  %s" % (where, pct(values, "Ir"), pct(values, "Bcm") if branches else "", src[:78]))
if branches:
    print("hottest lines by mispredictions:     Ir    Bcm")
    for values, where, src in sorted(lines, key=lambda l: -l[0][ix["Bcm"]])[:8]:
        print("  %-28s %s %s  %s" % (where, pct(values, "Ir"), pct(values, "Bcm"), src[:78]))
print()
EOF
done

if [ "$use_perf" = 1 ]; then
    for name in "${names[@]}"; do
        cp "$corpus/$name.bin.lzx" input.bin
        perf record -q -e cpu-clock -F 10000 -o "$out/perf.$name.data" -- \
            sh -c "for i in 1 2 3 4 5 6 7 8 9 10; do rm -f output.bin; '$lzxdec' || exit 1; done" >/dev/null 2>&1 ||
            { echo "profile: perf record failed for $name" >&2; exit 1; }
        echo "== perf, $name: lzxdec's samples over 10 whole runs, kernel included =="
        perf report -i "$out/perf.$name.data" --stdio --comm lzxdec --sort dso,symbol 2>/dev/null |
            awk 'BEGIN { n = 0 }
                 /^ +[0-9.]+%/ {
                     p = $1; sub("%", "", p); total += p
                     if ($3 == "[k]") kernel += p; else user += p
                     if (n < 8) { line[n] = p; sym[n] = $4; dso[n] = $2; n++ }
                 }
                 END {
                     if (total == 0) exit
                     printf "  user %.1f%%, kernel %.1f%%\n", 100 * user / total, 100 * kernel / total
                     for (i = 0; i < n; i++) printf "  %5.1f%%  %-24s %s\n", 100 * line[i] / total, sym[i], dso[i]
                 }'
        echo
    done
fi

if [ "$use_peers" = 1 ]; then
    # Ir, conditional branches and their mispredictions of one callgrind file.
    summary() { awk '/^summary:/ { print $2, $3, $4 }' "$1"; }
    peer_cells() {  # label, then the command
        local label="$1"; shift
        if ! command -v "$1" >/dev/null; then echo "$label -"; return; fi
        valgrind --tool=callgrind --branch-sim=yes --callgrind-out-file="$scratch/peer.cg" "$@" >"$scratch/peer.out" \
            2>/dev/null || { echo "$label -"; return; }
        echo "$label $(summary "$scratch/peer.cg")"
    }
    echo "== instructions and mispredicted branches per output byte, whole process, user space =="
    printf '%-18s %22s %22s %22s %22s\n' file lzxdec "gzip -d" libdeflate-gunzip "zstd -d"
    for name in "${names[@]}"; do
        f="$corpus/$name.bin"
        size=$(stat -c %s "$f")
        {
            echo "lzxdec $(summary "$out/callgrind.$name")"
            [ -f "$f.gz" ] && peer_cells gzip gzip -d -c "$f.gz"
            [ -f "$f.libdeflate.gz" ] && peer_cells libdeflate libdeflate-gunzip -c "$f.libdeflate.gz"
            [ -f "$f.zst" ] && peer_cells zstd zstd -d -q -c "$f.zst"
        } | awk -v name="$name" -v size="$size" '
            { cell[$1] = NF < 4 ? "-" : sprintf("%.2f ins, %.4f mis", $2 / size, $4 / size) }
            END { printf "%-18s %22s %22s %22s %22s\n", name, cell["lzxdec"], cell["gzip"], cell["libdeflate"], cell["zstd"] }'
    done
    echo
fi
