#!/bin/sh
# Seed corpus for fuzz_interruption_record: counts as a start writes them beside a held file.
# Usage: make_interruption_record_corpus.sh OUT
set -e
out=${1:?output folder}
mkdir -p "$out"
printf '1 2049 1835012 359865 1263902400 123456789 4242-1765790000123456789\n' > "$out/first"
printf '2 64768 12 0 0 0 1-1\n' > "$out/second"
printf '1 18446744073709551615 18446744073709551615 18446744073709551615 9223372036854775807 999999999 99999-9\n' > "$out/largest"
