#!/usr/bin/python3
"""Loopback SMTP servers for the e-mail tests.

aiosmtpd mode: a real SMTP server (optionally with STARTTLS and AUTH LOGIN) that stores every
accepted message as it arrived (after the server's own dot-unstuffing) in OUT/N.eml and its
envelope in OUT/N.env.
drip mode: a small hand-written server that sends every reply one byte at a time (whole with
--whole-replies, for many mails), each reply --delay seconds late (a server that answers every step slowly); --quit-delay holds back only
the answer to QUIT, after the message is stored; --answer VERB=REPLY answers MAIL, RCPT, DATA or
END (the end of the data) with the reply in place of its own (the message is not stored when
END is answered so), for the first --answer-for S seconds of the server's life when that is
given (a relay that balks a while; with --answer-by-connection, for the connections that came
within them); --note-connects notes each connection with its time since
the server started ("CONNECT 12.34"); --cut-data N closes the connection N bytes into the data.
--kill-pid PID --kill-at N:before|after SIGKILLs the process PID at the end of the data of the
N-th message this server gets: before any reply (the message not stored), or right after its
250; --read-rate B reads at most B bytes a second (a slow server, with a small receive buffer);
--refuse-body TEXT answers the end of the data with 451 when the message holds TEXT (given
more than once: any of them), for the first --refuse-for S seconds when that is given (a
content filter); --greylist S answers the end of each message with 451 until that message (its
text but the Date line) was first offered S seconds before (a greylist keyed by message);
--greet-delay S greets every connection S seconds late (a relay's greet pause); --end-delay S
answers every end of the data S seconds after it, the message stored (a relay that checks what
it took first); --refuse-rcpt ADDRESS=REPLY answers RCPT TO for that address alone with the
reply; --sink
keeps only the size of each message (OUT/N.eml holds "BYTES n"), for very large ones.
--cap N=REPLY answers every MAIL FROM of a connection after its first N with the reply, the
connection left open (a relay's cap on the mails of a connection); --error-limits SOFT:HARD
counts a session's 4xx and 5xx replies as a relay's error count does: from the SOFT-th on each
reply comes a second late, and at the HARD-th the session ends with 421; --silent-rset never
answers RSET (a broken relay).
--hang STEP:SECONDS (greeting, helo or end) answers that step of no connection for SECONDS from
the first connection that reaches it (however late a loaded machine's client comes); then it
closes each connection held so, as a server restarted would, and answers every later one.
tlsdrip mode: offers STARTTLS, takes it, then sends handshake bytes one a second for 40 s.
endless mode: answers EHLO or HELO with a multi-line reply that never ends.
"""
import argparse
import os
import signal
import socket
import ssl
import sys
import threading
import time


store_lock = threading.Lock()


def store(out, mail_from, rcpts, content, helo=''):
    """Each file is written aside and renamed into place: a test that sees N.eml reads it whole."""
    with store_lock:
        n = len([f for f in os.listdir(out) if f.endswith('.eml')])
        envelope = 'HELO %s\nFROM %s\n' % (helo, mail_from) + ''.join('RCPT %s\n' % r for r in rcpts)
        for name, data in (('%d.env' % n, envelope.encode()), ('%d.eml' % n, content)):
            with open(os.path.join(out, name + '.part'), 'wb') as f:
                f.write(data)
            os.rename(os.path.join(out, name + '.part'), os.path.join(out, name))


def note(out, text):
    with open(os.path.join(out, 'events.log'), 'a') as f:
        f.write(text + '\n')


def run_aiosmtpd(args):
    import asyncio
    from asyncio import sslproto
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, TLSSetupException, syntax

    class RaceFreeSMTP(SMTP):
        # aiosmtpd awaits the drain of its 220 before it switches the transport to TLS; a
        # quick client's ClientHello can land in the plain-text reader meanwhile. Switch
        # before yielding to the event loop.
        @syntax('STARTTLS', when='tls_context')
        async def smtp_STARTTLS(self, arg):
            if arg:
                await self.push('501 Syntax: STARTTLS')
                return
            self._writer.write(b'220 Ready to start TLS\r\n')
            waiter = self.loop.create_future()
            self._tls_protocol = sslproto.SSLProtocol(self.loop, self, self.tls_context, waiter,
                                                      server_side=True)
            self._original_transport = self.transport
            self._original_transport.set_protocol(self._tls_protocol)
            self.transport = self._tls_protocol._app_transport
            self._tls_protocol.connection_made(self._original_transport)
            try:
                await waiter
            except asyncio.CancelledError:
                raise
            except Exception as error:
                raise TLSSetupException() from error

    class RaceFreeController(Controller):
        def factory(self):
            return RaceFreeSMTP(self.handler, **self.SMTP_kwargs)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            store(args.out, envelope.mail_from, envelope.rcpt_tos, envelope.original_content,
                  session.host_name)
            return '250 OK'

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and args.auth is not None and
              auth_data.login.decode() + ':' + auth_data.password.decode() == args.auth)
        note(args.out, 'AUTH %s tls=%s ok=%s' % (mechanism, session.ssl is not None, ok))
        return AuthResult(success=ok, handled=False)

    kwargs = {}
    if args.tls:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.tls[0], args.tls[1])
        kwargs['tls_context'] = ctx
    if args.auth is not None:
        kwargs['authenticator'] = authenticator
        kwargs['auth_require_tls'] = not args.plain_auth
    controller = RaceFreeController(Handler(), hostname='127.0.0.1', port=args.port,
                            server_hostname='mail.test', **kwargs)
    controller.start()
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


def serve(port, session, nodelay=False, rcvbuf=0):
    """Accepts loopback connections on the port for ever, one thread a session."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    srv.bind(('127.0.0.1', port))
    srv.listen(5)
    while True:
        conn, _ = srv.accept()
        if nodelay:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=session, args=(conn,), daemon=True).start()


def run_drip(args):
    ends = [0]  # the ends of data seen, across sessions
    greylisted = {}  # a message's text but its Date line: when it was first offered
    lock = threading.Lock()
    started = time.time()

    def recv(conn):
        chunk = conn.recv(4096 if args.read_rate else 1 << 20)
        if args.read_rate and chunk:
            time.sleep(len(chunk) / args.read_rate)
        return chunk

    def send(conn, text):
        time.sleep(args.delay)
        if args.whole_replies:
            conn.sendall(text.encode())
            return
        for b in text.encode():
            conn.sendall(bytes([b]))
            time.sleep(0.001)

    cap_mails, cap_reply = None, ''
    if args.cap:
        count, cap_reply = args.cap.split('=', 1)
        cap_mails = int(count)
    soft_errors, hard_errors = (int(n) for n in args.error_limits.split(':')) if args.error_limits else (0, 0)
    hang_step, hang_seconds, hang_until = None, 0.0, [None]
    if args.hang:
        hang_step, seconds = args.hang.split(':')
        hang_seconds = float(seconds)

    def hung(step):
        """Holds the connection without a word while the step hangs; true when it did."""
        if step != hang_step:
            return False
        with lock:
            if hang_until[0] is None:
                hang_until[0] = time.time() + hang_seconds
            until = hang_until[0]
        if time.time() >= until:
            return False
        note(args.out, 'HANG ' + step)
        while time.time() < until:
            time.sleep(0.05)
        return True

    def session(conn):
        buf = b''

        def line():
            nonlocal buf
            while b'\r\n' not in buf:
                chunk = recv(conn)
                if not chunk:
                    return None
                buf += chunk
            l, buf = buf.split(b'\r\n', 1)
            return l.decode('latin-1')

        connected = time.time()
        mails = [0]   # MAIL FROMs this connection took
        errors = [0]  # 4xx and 5xx replies this session sent

        def reply(text):
            """A reply, slowed and counted as a relay that counts a session's errors."""
            if soft_errors and errors[0] >= soft_errors:
                time.sleep(1.0)
            send(conn, text)
            if text[:1] in ('4', '5'):
                errors[0] += 1
            if hard_errors and errors[0] >= hard_errors:
                note(args.out, 'TOO MANY ERRORS')
                send(conn, '421 4.7.0 drip.test Error: too many errors\r\n')
                raise OSError('too many errors')

        try:
            if args.note_connects:
                note(args.out, 'CONNECT %.2f' % (time.time() - started))
            if hung('greeting'):
                return
            time.sleep(args.greet_delay)
            send(conn, '220 drip.test ESMTP\r\n')
            mail_from, rcpts, helo = None, [], ''
            # Backslash escapes (\r\n between the lines of a reply) as Python reads them.
            answers = {verb: text.encode().decode('unicode_escape')
                       for verb, text in (a.split('=', 1) for a in args.answer)}
            refused_rcpts = dict(a.split('=', 1) for a in args.refuse_rcpt)
            while True:
                cmd = line()
                if cmd is None:
                    return
                note(args.out, 'CMD ' + cmd)
                verb = cmd.split(' ')[0].upper()
                asked = connected if args.answer_by_connection else time.time()
                answering = not args.answer_for or asked - started < args.answer_for
                if verb in answers and answering:
                    reply(answers[verb] + '\r\n')
                elif verb in ('EHLO', 'HELO'):
                    if hung('helo'):
                        return
                    helo = cmd.split(' ', 1)[1] if ' ' in cmd else ''
                    reply('250-drip.test greets you\r\n250-SIZE 100000\r\n250-8BITMIME\r\n'
                               '250 HELP\r\n')
                elif verb == 'MAIL':
                    if cap_mails is not None and mails[0] >= cap_mails:
                        reply(cap_reply + '\r\n')
                        continue
                    mails[0] += 1
                    mail_from, rcpts = cmd[10:].strip('<>'), []
                    reply('250 OK\r\n')
                elif verb == 'RSET':
                    mail_from, rcpts = None, []
                    if args.silent_rset:
                        continue
                    reply('250 OK\r\n')
                elif verb == 'RCPT':
                    rcpt = cmd[8:].strip('<>')
                    if rcpt in refused_rcpts:
                        reply(refused_rcpts[rcpt] + '\r\n')
                        continue
                    rcpts.append(rcpt)
                    reply('250 OK\r\n')
                elif verb == 'DATA':
                    reply('354 go ahead\r\n')
                    if args.cut_data is not None:
                        while len(buf) < args.cut_data:
                            chunk = conn.recv(4096)
                            if not chunk:
                                break
                            buf += chunk
                        note(args.out, 'CUT')
                        return
                    if args.sink:
                        size = 0
                        while True:
                            end = buf.find(b'\r\n.\r\n')
                            if end >= 0 or buf == b'.\r\n':
                                size += max(end, 0) + 2
                                buf = buf[end + 5:] if end >= 0 else b''
                                break
                            size += max(len(buf) - 4, 0)
                            buf = buf[-4:]
                            chunk = recv(conn)
                            if not chunk:
                                return
                            buf += chunk
                        content = ('BYTES %d\r\n' % size).encode()
                    else:
                        lines = []
                        while True:
                            l = line()
                            if l is None:
                                return
                            if l == '.':
                                break
                            lines.append(l[1:] if l.startswith('.') else l)
                        content = ''.join(l + '\r\n' for l in lines).encode('latin-1')
                    with lock:
                        ends[0] += 1
                        end_number = ends[0]
                    note(args.out, 'END %d' % end_number)
                    if hung('end'):
                        return
                    kill = args.kill_at and int(args.kill_at.split(':')[0]) == end_number
                    if kill and args.kill_at.endswith(':before'):
                        os.kill(args.kill_pid, signal.SIGKILL)
                        note(args.out, 'KILLED')
                        return
                    if 'END' in answers and answering:
                        reply(answers['END'] + '\r\n')
                        continue
                    filtering = not args.refuse_for or time.time() - started < args.refuse_for
                    if filtering and any(t.encode('latin-1') in content for t in args.refuse_body):
                        note(args.out, 'FILTERED %d' % end_number)
                        reply('451 4.3.0 not this one\r\n')
                        continue
                    if args.greylist:
                        key = b'\r\n'.join(l for l in content.split(b'\r\n') if not l.startswith(b'Date: '))
                        with lock:
                            first = greylisted.setdefault(key, time.time())
                        if time.time() - first < args.greylist:
                            note(args.out, 'GREYLISTED %d' % end_number)
                            reply('451 4.7.1 Greylisted, try again later\r\n')
                            continue
                    store(args.out, mail_from, rcpts, content, helo)
                    time.sleep(args.end_delay)
                    reply('250 2.0.0 stored\r\n')
                    if kill:
                        os.kill(args.kill_pid, signal.SIGKILL)
                        note(args.out, 'KILLED')
                        return
                elif verb == 'QUIT':
                    time.sleep(args.quit_delay)
                    reply('221 bye\r\n')
                    return
                else:
                    reply('502 not here\r\n')
        except OSError:
            pass
        finally:
            conn.close()

    serve(args.port, session, nodelay=True, rcvbuf=8192 if args.read_rate else 0)


def run_other(args):
    def session(conn):
        try:
            conn.sendall(b'220 peer.test ESMTP\r\n')
            buf = b''
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                buf += chunk
                while b'\r\n' in buf:
                    cmd, buf = buf.split(b'\r\n', 1)
                    note(args.out, 'CMD ' + cmd.decode('latin-1'))
                    verb = cmd.split(b' ')[0].upper()
                    if verb in (b'EHLO', b'HELO') and args.mode == 'endless':
                        block = b'250-' + b'x' * 70 + b'\r\n'
                        block *= 16384
                        while True:
                            conn.sendall(block)
                    elif verb == b'EHLO':
                        conn.sendall(b'250-peer.test\r\n250 STARTTLS\r\n')
                    elif verb == b'STARTTLS':
                        conn.sendall(b'220 go ahead\r\n')
                        # A TLS record header that promises a long record, then its body a
                        # byte a second.
                        conn.sendall(b'\x16\x03\x03\x40\x00')
                        for _ in range(40):
                            time.sleep(1)
                            conn.sendall(b'\x02')
                        return
                    else:
                        conn.sendall(b'502 not here\r\n')
        except OSError:
            pass
        finally:
            conn.close()

    serve(args.port, session)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--mode', choices=['aiosmtpd', 'drip', 'tlsdrip', 'endless'], default='aiosmtpd')
    p.add_argument('--port', type=int, required=True)
    p.add_argument('--out', required=True)
    p.add_argument('--tls', nargs=2, metavar=('CERT', 'KEY'))
    p.add_argument('--auth', help='USER:PASSWORD accepted by AUTH LOGIN')
    p.add_argument('--plain-auth', action='store_true', help='offer AUTH without TLS')
    p.add_argument('--delay', type=float, default=0.0, help='seconds before each drip reply')
    p.add_argument('--greet-delay', type=float, default=0.0, help='seconds before each greeting (drip)')
    p.add_argument('--end-delay', type=float, default=0.0,
                   help='seconds before the reply to each end of the data, the message stored (drip)')
    p.add_argument('--quit-delay', type=float, default=0.0, help='seconds before the 221 (drip)')
    p.add_argument('--answer', action='append', default=[], metavar='VERB=REPLY',
                   help='the reply to MAIL, RCPT, DATA or END, the end of the data (drip)')
    p.add_argument('--note-connects', action='store_true', help='a CONNECT event a connection (drip)')
    p.add_argument('--whole-replies', action='store_true', help='each reply in one write (drip)')
    p.add_argument('--answer-for', type=float, default=0.0, metavar='S',
                   help='the --answer replies only for the first S seconds (drip)')
    p.add_argument('--answer-by-connection', action='store_true',
                   help='--answer-for counts when the connection came, not the command (drip)')
    p.add_argument('--cut-data', type=int, metavar='N', help='close N bytes into the data (drip)')
    p.add_argument('--kill-pid', type=int, help='the process to SIGKILL (drip)')
    p.add_argument('--kill-at', metavar='N:before|after', help='when to kill it (drip)')
    p.add_argument('--read-rate', type=float, default=0.0, help='bytes a second read at most (drip)')
    p.add_argument('--refuse-body', action='append', default=[], metavar='TEXT',
                   help='451 to the end of a message holding TEXT (drip)')
    p.add_argument('--refuse-for', type=float, default=0.0, metavar='S',
                   help='--refuse-body only for the first S seconds (drip)')
    p.add_argument('--greylist', type=float, default=0.0, metavar='S',
                   help='451 to a message until it was first offered S seconds before (drip)')
    p.add_argument('--refuse-rcpt', action='append', default=[], metavar='ADDRESS=REPLY',
                   help='answer RCPT TO for ADDRESS with REPLY (drip)')
    p.add_argument('--sink', action='store_true', help='keep only the size of each message (drip)')
    p.add_argument('--cap', metavar='N=REPLY', help='later MAIL FROMs of a connection answered so (drip)')
    p.add_argument('--error-limits', metavar='SOFT:HARD', help="a session's error count's limits (drip)")
    p.add_argument('--silent-rset', action='store_true', help='RSET never answered (drip)')
    p.add_argument('--hang', metavar='STEP:SECONDS', help='greeting, helo or end unanswered a while (drip)')
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    {'drip': run_drip, 'aiosmtpd': run_aiosmtpd}.get(args.mode, run_other)(args)


if __name__ == '__main__':
    sys.exit(main())
