#!/bin/sh
# Seed corpus for fuzz_interruption_record: counts as a start writes them beside a held file
# (and as an earlier version wrote them, without the crashes), and crash notes.
# Usage: make_interruption_record_corpus.sh OUT
set -e
out=${1:?output folder}
mkdir -p "$out"
printf '1 2049 1835012 359865 1263902400 123456789 4242-1765790000123456789\n' > "$out/first-of-old"
printf '1 2049 1835012 359865 1263902400 123456789 4242-1765790000123456789 1\n' > "$out/first-crash"
printf '%-63s\n' '4242-1765790000123456789 11' > "$out/note"
printf '%-63s\n' '' > "$out/unused-note"
printf '2 64768 12 0 0 0 1-1\n' > "$out/second"
printf '1 18446744073709551615 18446744073709551615 18446744073709551615 9223372036854775807 999999999 99999-9\n' > "$out/largest"
