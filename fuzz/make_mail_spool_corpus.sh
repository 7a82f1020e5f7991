#!/bin/sh
# Seed corpus for fuzz_mail_spool: kept mails as the e-mail output's spool writes them.
# Usage: make_mail_spool_corpus.sh OUT
set -e
out=${1:?output folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, sys
def mail(*fields):
    return b'HVMAIL 1\n' + b''.join(b'%d\n%s\n' % (len(f), f) for f in fields)
seeds = {
    'admin': mail(b'ADMIN', b'ops@example.org', b'station@example.org', b'Ingest MSG SERVICE ADMIN 2026-03-01 12:10:00',
                  b'Service message 1\r\n.dot line\r\n'),
    'empty-fields': mail(b'', b'', b'', b'', b''),
    'newlines': mail(b'B', b'\n', b'7\n', b'x', b'\n\n\n'),
}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name + '.mail'), 'wb').write(data)
PY
