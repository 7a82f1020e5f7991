#!/bin/sh
# Seed corpus for fuzz_msg_xrit_file: the xRIT seeds (real MSG header parts behind the
# selector byte 0) and UNS names behind 1. Usage: make_msg_corpus.sh SHARED OUT
set -e
here=$(dirname "$0")
"$here/make_xrit_corpus.sh" "$1" "$2"
rm -f "$2/object"
printf '\001E-UNS_-MSG_____-ADMIN______-H_EUMETSAT_000123_01___202603011230_' > "$2/uns-fixed"
printf '\001E-UNS_MSG_ADMIN_20260301123045' > "$2/uns-fields"
