#!/usr/bin/env python3
"""The per-element cost model of the LZX decoder against libdeflate, from
what bench/cost_model.sh measured.

usage: bench/cost_model.py [--lzx-only] RESULTS_DIR [LABEL ...]

RESULTS_DIR is cost_model.sh's output directory (default
build/cost-model); each LABEL (default: every subdirectory) is one corpus run
of it. Prints Markdown tables: the elements of each stream by kind, the
instructions of the fast loop by the kind of work (attributed by instruction:
callgrind's count of every instruction, addr2line's chain of inlined
functions for where it comes from), the same per element, and the gap to
libdeflate.

libdeflate's installed library carries no line information, so its costs per
element come from a least-squares fit of its instruction counts over every
file and level measured (literals, matches, match bytes and blocks as the
unknowns); the residuals are printed with it.

Needs python3 and binutils (addr2line, objdump); nothing else.
"""
import collections
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------------------
# Reading callgrind files (positions: instr line; events: Ir).

def read_callgrind(path):
    """Self Ir per (object, function, address), and per function name."""
    names = {"ob": {}, "fn": {}, "fl": {}}
    ob = fn = None
    by_addr = collections.defaultdict(int)
    by_fn = collections.defaultdict(int)
    skip_next = False
    addr = 0
    sub = {"cob": None}
    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            m = re.match(r"^(ob|fn|fl|fi|fe|cob|cfi|cfl|cfn)=\((\d+)\)(?: (.*))?$", line)
            if m:
                kind, num, name = m.groups()
                table = {"cob": "ob", "cfi": "fl", "cfl": "fl", "fi": "fl", "fe": "fl", "cfn": "fn"}.get(kind, kind)
                if name is not None:
                    names[table][num] = name
                if kind == "ob":
                    ob = names["ob"][num]
                elif kind == "fn":
                    fn = names["fn"][num]
                continue
            if line.startswith("calls="):
                skip_next = True
                continue
            if "=" in line.split(" ")[0] or ":" in line.split(" ")[0]:
                continue
            parts = line.split()
            a = parts[0]
            if a.startswith("0x"):
                addr = int(a, 16)
            elif a.startswith("+"):
                addr += int(a[1:])
            elif a.startswith("-"):
                addr -= int(a[1:])
            # "*": the same address
            ir = int(parts[2]) if len(parts) > 2 else 0
            if skip_next:
                skip_next = False
                continue
            by_addr[(ob, fn, addr)] += ir
            by_fn[(ob, fn)] += ir
    return by_addr, by_fn


def read_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            k, v = line.split()
            counts[k] = int(v)
    return counts


# ---------------------------------------------------------------------------
# Attribution of the fast loop's instructions.

def inline_chains(binary, addrs):
    """addr -> [(function, file, line)], innermost first."""
    out = {}
    addrs = sorted(addrs)
    for i in range(0, len(addrs), 2000):
        chunk = addrs[i:i + 2000]
        text = subprocess.run(["addr2line", "-a", "-i", "-f", "-C", "-e", binary] + ["0x%x" % a for a in chunk],
                              check=True, capture_output=True, text=True).stdout.splitlines()
        cur = None
        j = 0
        while j < len(text):
            if re.match(r"^0x[0-9a-f]+$", text[j]):
                cur = int(text[j], 16)
                out[cur] = []
                j += 1
                continue
            name = text[j]
            loc = text[j + 1] if j + 1 < len(text) else "??:0"
            file, _, ln = loc.rpartition(":")
            ln = re.sub(r"\D.*$", "", ln)
            out[cur].append((name, os.path.basename(file), int(ln) if ln else 0))
            j += 2
    return out


def byte_stores(binary, lo, hi):
    """Addresses of the one-byte stores between lo and hi."""
    text = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "--start-address=0x%x" % lo,
                           "--stop-address=0x%x" % hi, binary], check=True, capture_output=True, text=True).stdout
    stores = set()
    for line in text.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+mov\s+%([a-z0-9]+),(.*\(.*)$", line)
        if m and re.match(r"^([abcd]l|[sd]il|r\d+b|[bs]pl)$", m.group(2)):
            stores.add(int(m.group(1), 16))
    return stores


def loop_regions(source):
    """Line ranges of decode_run_fast by the work they do, found by their text."""
    lines = open(source).read().splitlines()

    def find(text, start=0):
        for i in range(start, len(lines)):
            if text in lines[i]:
                return i + 1
        raise SystemExit("cost_model: '%s' not found in %s" % (text, source))
    begin = find("decode_run_fast(lzx_decoder* d")
    loop = find("out <= out_guard) && in.ptr <= in_guard", begin)
    literal = find("if (entry & LZX_FAST_LITERAL) {", loop)
    subtable = find("if (entry & HUFFMAN_FAST_EXCEPTIONAL)", literal)
    main_code = find("lzx_fast_consume(&in, entry);", find("}", find("continue;", subtable)))
    footer = find("uint32_t match_length", main_code)
    offset = find("const uint32_t slot = ", footer)
    aligned = find("} else {", offset)
    update = find("lzx_match_offset(", aligned)
    nxt = find("if (ALIGNED) {", update)
    copy = find("assert(match_length >=", nxt)
    end = find("if (rc != LZX_OK) return lzx_fail", copy)
    regions = [(begin, loop, "entry and exit"), (loop, loop + 1, "loop test"), (loop + 1, subtable, "literals"),
               (subtable, main_code, "long main codes"), (main_code, footer, "match: main code"),
               (footer, offset, "match: length footer"), (offset, aligned, "match: verbatim offset bits"),
               (aligned, update, "match: aligned offset bits"), (update, nxt, "match: offset and R0-R2"),
               (nxt, copy, "match: next lookup"), (copy, end, "copy"), (end, 10 ** 6, "entry and exit")]
    return regions, {"literal_stores": (loop + 1, subtable), "footer_lookup": find("d->length_fast[", footer),
                     "subtable_literal": (subtable, main_code)}


def classify(chain, regions):
    names = [c[0] for c in chain]
    own = [c for c in chain if c[0].startswith("decode_run_fast")]
    if not own:
        return "entry and exit", None
    line = own[-1][2]
    if any("lzx_fast_refill" in n for n in names):
        return "refill", line
    if any(n.startswith(("lzx_fast_copy", "lzx_copy_chunks", "lzx_store16", "lzx_load16", "lzx_put16"))
           for n in names):
        return "copy", line
    for lo, hi, kind in regions:
        if lo <= line < hi:
            return kind, line
    return "entry and exit", line


def lzx_attribution(binary, callgrind, source):
    by_addr, by_fn = read_callgrind(callgrind)
    regions, marks = loop_regions(source)
    loop_fns = [k for k in by_fn if k[1] and re.search(r"(bmi2|baseline)_loop<", k[1])]
    loop_ir = {}
    loop_fn_of = {}
    for (ob, fn, a), ir in by_addr.items():
        if (ob, fn) in loop_fns:
            loop_ir[a] = loop_ir.get(a, 0) + ir
            loop_fn_of[a] = fn
    chains = inline_chains(binary, list(loop_ir))
    stores = byte_stores(binary, min(loop_ir), max(loop_ir) + 16) if loop_ir else set()
    work = collections.defaultdict(int)
    line_max = collections.defaultdict(int)  # executions of a line: its most-run instruction
    refill_sites = collections.defaultdict(int)
    lit_stores = 0
    offset_lines = collections.defaultdict(int)
    copy_lines = collections.defaultdict(int)
    copy_exec = collections.defaultdict(int)
    for a, ir in loop_ir.items():
        chain = chains.get(a, [])
        kind, line = classify(chain, regions)
        work[kind] += ir
        # Each build of the loop (verbatim, aligned) runs a line apart.
        site = (loop_fn_of[a], line)
        if line is not None:
            line_max[site] = max(line_max[site], ir)
        if kind == "refill":
            refill_sites[site] = max(refill_sites[site], ir)
        if a in stores and line is not None and marks["literal_stores"][0] <= line < marks["subtable_literal"][1] \
                and kind in ("literals", "long main codes"):
            lit_stores += ir
        if kind == "match: offset and R0-R2" and chain:
            inner = [c for c in chain if c[0].startswith("lzx_match_offset")]
            if inner:
                offset_lines[inner[0][2]] += ir
        if kind == "copy" and chain:
            inner = chain[0]
            copy_lines[(inner[0].split("(")[0], inner[2])] += ir
            copy_exec[(inner[0].split("(")[0], inner[2])] = max(copy_exec[(inner[0].split("(")[0], inner[2])], ir)
    fast_matches = sum(v for (f, l), v in line_max.items() if l == marks["footer_lookup"])
    # Functions outside the loop, by what they do.
    groups = collections.defaultdict(int)
    for (ob, fn), ir in by_fn.items():
        name = fn or "?"
        if (ob, fn) in loop_fns:
            g = "fast loop"
        elif re.search(r"e8|prepare_frame", name):
            g = "E8 pass and frame output"
        elif re.search(r"read_trees|read_lengths|sort_canonically|build_|huffman_build|fast_lengths", name):
            g = "block trees"
        elif re.search(r"decode_run|decode_symbol|copy_match|lzx_take_words|get_bits|fast_copy_rare", name):
            g = "careful path and rare copies"
        elif re.search(r"memcpy|memmove", name):
            g = "memcpy (output)"
        else:
            g = "other"
        groups[g] += ir
    return {"work": dict(work), "groups": dict(groups), "total": sum(by_fn.values()),
            "fast_literals": lit_stores, "fast_matches": fast_matches,
            "refills": sum(refill_sites.values()), "offset_lines": dict(offset_lines),
            "copy_lines": dict(copy_lines), "copy_exec": dict(copy_exec)}


# ---------------------------------------------------------------------------
# libdeflate: its instructions, and a fit of them by element kind.

def libdeflate_ir(callgrind):
    _, by_fn = read_callgrind(callgrind)
    return sum(ir for (ob, fn), ir in by_fn.items() if ob and "libdeflate" in ob)


def solve(rows, ys):
    """Least squares by the normal equations (a few unknowns)."""
    n = len(rows[0])
    a = [[sum(r[i] * r[j] for r in rows) for j in range(n)] + [sum(r[i] * y for r, y in zip(rows, ys))]
         for i in range(n)]
    for i in range(n):
        p = max(range(i, n), key=lambda k: abs(a[k][i]))
        a[i], a[p] = a[p], a[i]
        for k in range(n):
            if k != i and a[i][i]:
                f = a[k][i] / a[i][i]
                a[k] = [x - f * y for x, y in zip(a[k], a[i])]
    return [a[i][n] / a[i][i] if a[i][i] else 0.0 for i in range(n)]


DEFLATE_TERMS = [("per literal", lambda c: c["literals"]), ("per match", lambda c: c["matches"]),
                 ("per match byte", lambda c: c["match_bytes"]),
                 ("per block", lambda c: c["blocks_dynamic"] + c["blocks_fixed"] + c["blocks_stored"]),
                 ("per stored byte", lambda c: c["stored_bytes"])]


def fit_libdeflate(points):
    if not points:
        return None
    rows = [[t(c) for _, t in DEFLATE_TERMS] for c, _ in points]
    ys = [ir for _, ir in points]
    # Drop the terms no point has (no stored bytes, say).
    used = [i for i in range(len(DEFLATE_TERMS)) if any(r[i] for r in rows)]
    coef = solve([[r[i] for i in used] for r in rows], ys)
    full = [0.0] * len(DEFLATE_TERMS)
    for i, c in zip(used, coef):
        full[i] = c
    return full


def predict(coef, c):
    return sum(k * t(c) for k, (_, t) in zip(coef, DEFLATE_TERMS))


# ---------------------------------------------------------------------------

def fmt(x, digits=1):
    return ("%." + str(digits) + "f") % x


def main(argv):
    lzx_only = "--lzx-only" in argv
    argv = [a for a in argv if a != "--lzx-only"]
    results = argv[1] if len(argv) > 1 else os.path.join(ROOT, "build", "cost-model")
    labels = argv[2:] or sorted(d for d in os.listdir(results) if os.path.isdir(os.path.join(results, d)))
    source = os.path.join(ROOT, "lzx", "fast_loop.cpp")
    runs = {}
    deflate_points = []
    deflate6 = {}
    for label in labels:
        d = os.path.join(results, label)
        info = read_counts(os.path.join(d, "run.info")) if False else dict(
            l.split(None, 1) for l in open(os.path.join(d, "run.info")).read().splitlines())
        binary = info["binary"].strip()
        for f in sorted(os.listdir(d)):
            if f.endswith(".lzx.counts"):
                name = f[:-len(".lzx.counts")]
                counts = read_counts(os.path.join(d, f))
                att = lzx_attribution(binary, os.path.join(d, name + ".lzx.callgrind"), source)
                runs[(label, name)] = (counts, att)
            m = re.match(r"^(.*)\.deflate-(\d+)\.counts$", f)
            if m and not lzx_only:
                c = read_counts(os.path.join(d, f))
                ir = libdeflate_ir(os.path.join(d, f[:-len(".counts")] + ".callgrind"))
                deflate_points.append((c, ir))
                if m.group(2) == "6":
                    deflate6[m.group(1)] = (c, ir)
    coef = fit_libdeflate(deflate_points)
    # The same without the incompressible file, whose long literal runs may
    # cost per literal what interleaved literals do not.
    coef_compressible = fit_libdeflate([p for p in deflate_points if p[0]["literals"] < 0.5 * p[0]["output_bytes"]])

    print("### Elements by kind\n")
    print("| stream | output bytes | literals | matches | R0 / R1 / R2 | offset 1 | explicit verbatim | explicit aligned "
          "| length footer | long main codes | blocks | libdeflate-6: literals | matches | length extra bits |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for (label, name), (c, _) in sorted(runs.items()):
        dc = deflate6.get(name, (None, 0))[0]
        print("| %s/%s | %d | %d | %d | %d / %d / %d | %d | %d | %d | %d | %d | %d | %s | %s | %s |" % (
            label, name, c["output_bytes"], c["literals"], c["matches"], c["rep0"], c["rep1"], c["rep2"],
            c["offset_one"], c["explicit_verbatim"], c["explicit_aligned"], c["footer"],
            c["literal_long_codes"] + c["main_long_codes"],
            c["blocks_verbatim"] + c["blocks_aligned"] + c["blocks_uncompressed"],
            dc["literals"] if dc else "", dc["matches"] if dc else "", dc["length_with_extra"] if dc else ""))

    kinds = ["literals", "refill", "match: main code", "match: length footer", "match: verbatim offset bits",
             "match: aligned offset bits", "match: offset and R0-R2", "match: next lookup", "copy", "loop test",
             "long main codes", "entry and exit"]
    print("\n### Fast-loop instructions by the work they do (millions)\n")
    print("| stream | " + " | ".join(kinds) + " | fast loop | careful path | trees | E8 and output | other | total |")
    print("|---|" + "---:|" * (len(kinds) + 6))
    for (label, name), (c, a) in sorted(runs.items()):
        w, g = a["work"], a["groups"]
        other = g.get("other", 0) + g.get("memcpy (output)", 0)
        print("| %s/%s | " % (label, name) + " | ".join(fmt(w.get(k, 0) / 1e6) for k in kinds) + " | %s | %s | %s | %s | %s | %s |" % (
            fmt(g.get("fast loop", 0) / 1e6), fmt(g.get("careful path and rare copies", 0) / 1e6),
            fmt(g.get("block trees", 0) / 1e6), fmt(g.get("E8 pass and frame output", 0) / 1e6), fmt(other / 1e6),
            fmt(a["total"] / 1e6)))

    print("\n### Per element (instructions)\n")
    print("| stream | literal | refills per element | per refill | match (main code, footer, offset bits, next lookup) "
          "| offset update: explicit / repeated | copy per match | per output byte: LZX | libdeflate-6 |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for (label, name), (c, a) in sorted(runs.items()):
        w = a["work"]
        lits = max(a["fast_literals"], 1)
        m = max(a["fast_matches"], 1)
        match_common = sum(w.get(k, 0) for k in ("match: main code", "match: length footer",
                                                  "match: verbatim offset bits", "match: aligned offset bits",
                                                  "match: next lookup"))
        # The offset update: elements.h lines of the explicit branch (slot
        # base) against those of the repeated one.
        ol = a["offset_lines"]
        explicit_frac = (c["explicit_verbatim"] + c["explicit_aligned"] + c["offset_one"]) / max(c["matches"], 1)
        upd = w.get("match: offset and R0-R2", 0) / m
        refills = a["refills"]
        ld = deflate6.get(name)
        print("| %s/%s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label, name, fmt(w.get("literals", 0) / lits), fmt(refills / max(lits + m, 1), 2),
            fmt(w.get("refill", 0) / max(refills, 1)), fmt(match_common / m), fmt(upd),
            fmt(w.get("copy", 0) / m), fmt(a["total"] / c["output_bytes"], 2),
            fmt(ld[1] / ld[0]["output_bytes"], 2) if ld else ""))
        a["explicit_frac"] = explicit_frac

    if coef:
        print("\n### libdeflate, fitted (instructions)\n")
        print("| " + " | ".join(n for n, _ in DEFLATE_TERMS) + " |")
        print("|" + "---:|" * len(DEFLATE_TERMS))
        print("| " + " | ".join(fmt(k, 2) for k in coef) + " |")
        if coef_compressible:
            print("| " + " | ".join(fmt(k, 2) for k in coef_compressible) + " |")
            print("\n(Second row: fitted on the compressible files only.)")
        print("\n| stream, level | measured (M) | fitted (M) | per byte |")
        print("|---|---:|---:|---:|")
        for c, ir in sorted(deflate_points, key=lambda p: (p[0]["output_bytes"], p[0]["level"])):
            pass
        for name in sorted(deflate6):
            for c, ir in deflate_points:
                if c is deflate6[name][0] or (c["output_bytes"] == deflate6[name][0]["output_bytes"] and
                                              c["literals"] + c["matches"] == deflate6[name][0]["literals"] +
                                              deflate6[name][0]["matches"]):
                    print("| %s, %d | %s | %s | %s |" % (name, c["level"], fmt(ir / 1e6), fmt(predict(coef, c) / 1e6),
                                                        fmt(ir / c["output_bytes"], 2)))
        print("\nAll points (level: measured / fitted, millions):\n")
        for c, ir in deflate_points:
            print("- %d bytes, level %d: %s / %s" % (c["output_bytes"], c["level"], fmt(ir / 1e6), fmt(predict(coef, c) / 1e6)))
    # Raw numbers for the write-up.
    print("\n### Raw attribution\n")
    for (label, name), (c, a) in sorted(runs.items()):
        print("- %s/%s: fast literals %d of %d, fast matches %d of %d, refills %d; offset lines %s; copy %s" % (
            label, name, a["fast_literals"], c["literals"], a["fast_matches"], c["matches"], a["refills"],
            {k: v for k, v in sorted(a["offset_lines"].items())},
            {("%s:%d" % k): (v, a["copy_exec"][k]) for k, v in sorted(a["copy_lines"].items())}))


if __name__ == "__main__":
    main(sys.argv)
