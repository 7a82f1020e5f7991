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
def mail2(failing, *fields):
    return b'HVMAIL 2\n%020d\n' % failing + b''.join(b'%d\n%s\n' % (len(f), f) for f in fields)
seeds = {
    'admin': mail(b'ADMIN', b'ops@example.org', b'station@example.org', b'Ingest MSG SERVICE ADMIN 2026-03-01 12:10:00',
                  b'Service message 1\r\n.dot line\r\n'),
    'empty-fields': mail(b'', b'', b'', b'', b''),
    'newlines': mail(b'B', b'\n', b'7\n', b'x', b'\n\n\n'),
    'failing': mail2(1767225600123, b'ADMIN', b'ops@example.org', b'station@example.org', b'S',
                     b'3 MSG4 SERVICE 1772366400 ADMIN 1', b'Service message 1\r\n'),
    'second-empty': mail2(0, b'', b'', b'', b'', b'', b''),
}
for name, data in seeds.items():
    open(os.path.join(sys.argv[1], name + '.mail'), 'wb').write(data)
PY
