#!/usr/bin/env bash
# Builds a large corpus (about 1 GiB by default) of real files that the
# machine's packages installed, for the multi-core benchmark
# (bench/parallel_bench.sh), and records what went into it.
#
# usage: bench/make_big_corpus.sh [--size-mib N] OUTDIR
#
# N is the corpus size in MiB (default 1024, 64 .. 16384). The files come
# from /usr/bin, /usr/sbin, /usr/libexec, /usr/lib, /usr/lib64, /usr/include
# and /usr/share (those that exist and are real directories), regular files
# only: symbolic links are never followed, unreadable files and names with
# blanks, wildcards or other than printable ASCII are skipped, a file with
# several names is taken once, and only files that an installed package of
# Debian owns are used (dpkg -S; a package is Debian's when an archive of
# origin Debian carries it, as apt-cache policy tells). They are sorted into six kinds, each written to one file
# in OUTDIR, its members in the order of their sorted paths:
#   elf.bin         ELF executables and shared libraries, static libraries
#   source.bin      headers and source code (C, C++, Java, JavaScript, ...)
#   scripts.bin     Python, Perl, shell and other scripts and modules
#   text.bin        manual pages (decompressed) and plain documentation
#   locale.bin      message catalogues, locale definitions, time zones
#   compressed.bin  files compressed already (.gz, .xz, .png, .jar, ...)
# Each kind gets a share of N (elf 47%, source 14%, scripts 6%, text 13%,
# locale 12%, compressed 8%; elf takes up what another kind lacks). Where a
# kind has more than its share, files are taken evenly over its sorted list
# (a systematic sample by bytes), none larger than an eighth of the share, so
# that every directory is represented. And in OUTDIR:
#   manifest.tsv    one line a member: kind, bytes, owning package(s), how it
#                   was read (file, or gunzip for a manual page), path
#   corpus.txt      per kind: files, bytes, packages; and the total
# Run twice on the same machine, it writes the same bytes. It needs find,
# perl, dpkg, apt-cache and gzip, which every Debian system has.
set -euo pipefail
export LC_ALL=C

size_mib=1024
outdir=""

usage() {
    sed -n '6p' "$0" | sed 's/^# //' >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --size-mib) [ $# -ge 2 ] || usage; size_mib="$2"; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "make_big_corpus: unknown option $1" >&2; usage ;;
        *) [ -z "$outdir" ] || usage; outdir="$1"; shift ;;
    esac
done
[ -n "$outdir" ] || usage
case "$size_mib" in
    ''|*[!0-9]*) echo "make_big_corpus: --size-mib must be a number" >&2; exit 2 ;;
esac
if [ "$size_mib" -lt 64 ] || [ "$size_mib" -gt 16384 ]; then
    echo "make_big_corpus: --size-mib must be 64 .. 16384" >&2
    exit 2
fi
for tool in find perl dpkg gzip sort awk xargs; do
    command -v "$tool" >/dev/null || { echo "make_big_corpus: $tool not found" >&2; exit 1; }
done

total=$((size_mib * 1048576))
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
work="$outdir/.work"
rm -rf "$work"
mkdir "$work"
trap 'rm -rf "$work"' EXIT

kinds="compressed locale text scripts source elf"
declare -A share=([elf]=47 [source]=14 [scripts]=6 [text]=13 [locale]=12 [compressed]=8)

# ---- Candidates: every regular file under the roots, classified -------------

roots=()
for r in /usr/bin /usr/sbin /usr/libexec /usr/lib /usr/lib64 /usr/include /usr/share; do
    if [ -d "$r" ] && [ ! -L "$r" ]; then
        roots+=("$r")
    else
        echo "make_big_corpus: $r is missing or a link; skipped" >&2
    fi
done
[ ${#roots[@]} -gt 0 ] || { echo "make_big_corpus: none of the directories exists" >&2; exit 1; }

echo "make_big_corpus: listing ${roots[*]}"
# -xdev keeps to the file system of each root; find does not follow links
# (-P), and -type f leaves the links themselves out.
find "${roots[@]}" -xdev -type f -readable -size +0 -printf '%D:%i\t%s\t%p\n' 2>/dev/null >"$work/found.tsv" || true

# Sorted by path, the first name of each inode kept, then classified. The
# kind comes from the path and the name where they tell, else from the first
# bytes: ELF and ar magic, or #! for a script.
sort -t $'\t' -k3,3 "$work/found.tsv" |
    awk -F '\t' '$3 ~ /^[!-~]+$/ && $3 !~ /[][*?\\]/ && !seen[$1]++ { print $2 "\t" $3 }' |
    perl -F'\t' -lane '
        my ($size, $path) = @F;
        my $mode = "file";
        my $kind;
        my $compressed = qr/\.(gz|tgz|xz|txz|bz2|tbz2|zst|lz4|lzma|lz|zip|jar|war|whl|egg|apk|deb|7z|png|jpe?g|gif|webp|ico|icns|woff2?|ogg|mp3|mp4|webm|pdf|svgz|xpi|crx|zstd)$/i;
        if ($path =~ m{^/usr/share/man/} && $path =~ /\.gz$/) {
            ($kind, $mode) = ("text", "gunzip");
        } elsif ($path =~ $compressed) {
            $kind = "compressed";
        } elsif ($path =~ m{^/usr/(share/locale|share/i18n|lib/locale|share/zoneinfo)/} || $path =~ /\.(mo|po|pot|gmo)$/) {
            $kind = "locale";
        } elsif ($path =~ m{^/usr/include/} || $path =~ /\.(h|hh|hpp|hxx|h\+\+|c|cc|cpp|cxx|c\+\+|inl|ipp|tcc|s|asm|rs|go|java|scala|kt|js|mjs|cjs|ts|cmake|m4|f90|d|cs|swift)$/i) {
            $kind = "source";
        } elsif ($path =~ /\.(py|pyi|pm|pl|pod|t|sh|bash|zsh|rb|lua|tcl|el|awk|sed|php|r)$/i) {
            $kind = "scripts";
        } else {
            my $head = "";
            if (open(my $fh, "<:raw", $path)) { read($fh, $head, 8); close($fh); }
            if ($head =~ /^\x7fELF/ || $head =~ /^!<arch>\n/) {
                $kind = "elf";
            } elsif ($head =~ /^#!/) {
                $kind = "scripts";
            } elsif ($path =~ m{^/usr/share/(doc|man|info|common-licenses|dict)/} || $path =~ /\.(txt|text|md|rst|html?|xhtml|xml|xsl|json|css|csv|ya?ml|ini|conf|cfg|tex|texi|info|adoc|org|1|5|8|changes|news)$/i) {
                $kind = "text";
            }
        }
        print "$kind\t$size\t$mode\t$path" if defined $kind;
    ' >"$work/classified.tsv"

# ---- Ownership: dpkg -S in batches ------------------------------------------

# Prints "path<TAB>packages" for each path of standard input that a package
# owns. dpkg takes a name without wildcards as a plain path; names it does not
# know only cost a line on stderr (and exit status 1, which is no failure
# here). Diversion lines are left out.
owners() {
    { xargs -d '\n' -r dpkg -S 2>/dev/null || true; } |
        awk '!/^diversion by / {
            i = index($0, ": /"); if (i == 0) next
            pk = substr($0, 1, i - 1); gsub(/, /, ",", pk)
            print substr($0, i + 2) "\t" pk
        }'
}

echo "make_big_corpus: $(wc -l <"$work/classified.tsv") candidate files; asking dpkg who owns them"
cut -f4 "$work/classified.tsv" | owners | sort -u -t $'\t' -k1,1 >"$work/owned.tsv"
# With /bin, /sbin and /lib merged into /usr, dpkg may know a file by its
# name outside /usr: ask again under that name for the rest.
cut -f4 "$work/classified.tsv" | sort | join -t $'\t' -v1 - "$work/owned.tsv" |
    awk '/^\/usr\/(bin|sbin|lib|lib32|lib64|libx32)\// { print substr($0, 5) }' | owners |
    awk -F '\t' '{ print "/usr" $1 "\t" $2 }' >"$work/owned_outside.tsv"
sort -u -t $'\t' -k1,1 "$work/owned.tsv" "$work/owned_outside.tsv" -o "$work/owned.tsv"

# Only Debian's packages: those of which an archive of origin Debian, as apt
# knows it, carries some version (the installed one may be superseded).
# Packages from other archives or installed by hand are left out. Without
# apt's package lists nothing tells, and every owned file is used.
cut -f2 "$work/owned.tsv" | tr ',' '\n' | sed 's/:[^:]*$//' | sort -u >"$work/packages.txt"
if command -v apt-cache >/dev/null; then
    apt-cache policy 2>/dev/null |
        awk '/^ *[0-9]+ / { sub(/^ *[0-9]+ /, ""); src = $0; next }
             /^ *release / && /[ ,]o=Debian(,|$)/ && src != "" { print src }
             { src = "" }' >"$work/debian_sources.txt"
else
    : >"$work/debian_sources.txt"
fi
if [ -s "$work/debian_sources.txt" ]; then
    xargs -r apt-cache policy <"$work/packages.txt" 2>/dev/null |
        awk 'FILENAME == ARGV[1] { debian[$0] = 1; next }
             /^[^ ].*:$/ { pkg = substr($0, 1, length($0) - 1); next }
             /^ +[0-9]+ / { sub(/^ +[0-9]+ /, ""); if ($0 in debian && !(pkg in done)) { print pkg; done[pkg] = 1 } }' \
            "$work/debian_sources.txt" - | sort -u >"$work/debian_packages.txt"
    awk -F '\t' 'FILENAME == ARGV[1] { debian[$0] = 1; next }
        { n = split($2, p, ","); for (i = 1; i <= n; i++) { q = p[i]; sub(/:[^:]*$/, "", q); if (q in debian) { print; next } } }' \
        "$work/debian_packages.txt" "$work/owned.tsv" >"$work/owned_debian.tsv"
    echo "make_big_corpus: $(wc -l <"$work/debian_packages.txt") of $(wc -l <"$work/packages.txt") owning packages are Debian's;" \
        "$(wc -l <"$work/owned_debian.tsv") of $(wc -l <"$work/owned.tsv") files kept"
    mv "$work/owned_debian.tsv" "$work/owned.tsv"
else
    echo "make_big_corpus: apt knows no Debian archive; every file a package owns is used" >&2
fi

# kind, size, mode, path, packages: the owned candidates only, by path.
sort -t $'\t' -k4,4 "$work/classified.tsv" |
    join -t $'\t' -1 4 -2 1 -o 1.1,1.2,1.3,1.4,2.2 - "$work/owned.tsv" >"$work/owned_candidates.tsv"

# A manual page counts for its decompressed size (gzip -l; its modulo 2^32
# does not matter for a manual page). gzip names the file without .gz.
awk -F '\t' '$3 == "gunzip" { print $4 }' "$work/owned_candidates.tsv" |
    { xargs -d '\n' -r gzip -lq 2>/dev/null || true; } |
    awk '{ print $NF ".gz\t" $2 }' | sort -t $'\t' -k1,1 >"$work/gunzip_sizes.tsv"
awk -F '\t' 'FILENAME == ARGV[1] { plain[$1] = $2; next }
    $3 == "gunzip" { if (!($4 in plain) || plain[$4] == 0) next; $2 = plain[$4] }
    { print $1 "\t" $2 "\t" $3 "\t" $4 "\t" $5 }' \
    "$work/gunzip_sizes.tsv" "$work/owned_candidates.tsv" >"$work/sized.tsv"

# ---- Selection per kind -----------------------------------------------------

# Standard input: the candidates of one kind, sorted by path; $1: the budget in
# bytes. Files larger than an eighth of it are left out; if the rest is more
# than the budget, a file is taken whenever the credit that every file adds in
# proportion to its size (budget / total) covers it, which spreads the choice
# over the whole list and ends within one file of the budget.
select_kind() {
    awk -F '\t' -v budget="$1" '
        { if ($2 <= budget / 8) { line[++n] = $0; size[n] = $2; t += $2 } }
        END {
            credit = 0
            for (i = 1; i <= n; i++) {
                if (t <= budget) { print line[i]; continue }
                credit += size[i] * budget / t
                if (credit >= size[i]) { print line[i]; credit -= size[i] }
            }
        }'
}

: >"$work/manifest.tsv"
used=0
for kind in $kinds; do
    if [ "$kind" = elf ]; then
        budget=$((total - used))
    else
        budget=$((total * share[$kind] / 100))
    fi
    awk -F '\t' -v k="$kind" '$1 == k' "$work/sized.tsv" | select_kind "$budget" >"$work/$kind.tsv"
    got=$(awk -F '\t' '{ s += $2 } END { printf "%.0f", s }' "$work/$kind.tsv")
    if [ "$got" -lt $((budget * 9 / 10)) ]; then
        echo "make_big_corpus: only $((got / 1048576)) MiB of $kind for a share of $((budget / 1048576)) MiB" >&2
    fi
    used=$((used + got))
    # manifest: kind, bytes, packages, how, path
    awk -F '\t' '{ print $1 "\t" $2 "\t" $5 "\t" $3 "\t" $4 }' "$work/$kind.tsv" >>"$work/manifest.tsv"
done

# ---- The kind files -----------------------------------------------------------

echo "make_big_corpus: writing $((used / 1048576)) MiB into $outdir"
for kind in $kinds; do
    out="$outdir/$kind.bin"
    # Consecutive members read the same way go to one cat or zcat, in order.
    awk -F '\t' '{ print $3 "\t" $4 }' "$work/$kind.tsv" | {
        mode="" batch=()
        flush() {
            [ ${#batch[@]} -gt 0 ] || return 0
            if [ "$mode" = gunzip ]; then gzip -dc -- "${batch[@]}"; else cat -- "${batch[@]}"; fi
            batch=()
        }
        while IFS=$'\t' read -r m p; do
            if [ "$m" != "$mode" ] || [ ${#batch[@]} -ge 512 ]; then flush; mode="$m"; fi
            batch+=("$p")
        done
        flush
    } >"$out.part"
    want=$(awk -F '\t' '{ s += $2 } END { printf "%.0f", s }' "$work/$kind.tsv")
    have=$(stat -c %s "$out.part")
    if [ "$want" != "$have" ]; then
        echo "make_big_corpus: $kind.bin has $have bytes, its members $want: a file changed while read" >&2
        exit 1
    fi
    mv "$out.part" "$out"
done

{
    printf '# kind\tbytes\tpackages\thow\tpath\n'
    # The manifest in the order of the kind files' names, as the benchmark
    # joins them.
    sort -s -t $'\t' -k1,1 "$work/manifest.tsv"
} >"$outdir/manifest.tsv"
{
    printf '%-12s %8s %14s %9s\n' kind files bytes packages
    for kind in $(printf '%s\n' "${!share[@]}" | sort); do
        awk -F '\t' -v k="$kind" '
            $1 == k { n++; s += $2; split($3, p, ","); for (i in p) pk[p[i]] = 1 }
            END { np = 0; for (x in pk) np++; printf "%-12s %8d %14.0f %9d\n", k, n, s, np }' "$work/manifest.tsv"
    done
    awk -F '\t' '{ n++; s += $2; split($3, p, ","); for (i in p) pk[p[i]] = 1 }
        END { np = 0; for (x in pk) np++; printf "%-12s %8d %14.0f %9d\n", "total", n, s, np }' "$work/manifest.tsv"
} >"$outdir/corpus.txt"
cat "$outdir/corpus.txt"
