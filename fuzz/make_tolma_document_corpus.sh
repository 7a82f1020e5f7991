#!/bin/sh
# Seeds of fuzz_tolma_document: the documents the unit tests write (version 30 with every
# nested record, a fresh one, and hand-made older versions).
#   fuzz/make_tolma_document_corpus.sh build/tests/halvarn_tests_outputs build-fuzz/tolma-document-corpus
set -eu
tests=$1
out=$2
mkdir -p "$out"
HALVARN_FUZZ_SEED_DIR=$(cd "$out" && pwd) "$tests" --gtest_filter='TolmaDocumentFile.*' >/dev/null
ls "$out" | wc -l
