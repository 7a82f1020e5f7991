#!/usr/bin/python3
"""A network receiver's WebSocket server over TLS on loopback, for the receiver tests.

Usage: d300_peer.py --port N --cert PEM --key KEY --log FILE [--script JSON] [--password PW]

Every request ("/" and the "/wss" upgrade, with whether its Basic credentials were right),
every connection and every received message is written to the log, one line each, with the
user name of the connection. Replies come from the script: a JSON object mapping a user name
(so that one peer serves the cases of a test, each as its own user) to an object that maps a
command name to a list of replies used in turn (the last one repeats); each reply is a list of
actions:
  {"text": "..."}          one text message
  {"fragments": ["a","b"]} one text message in fragments
  {"binary": "..."}        one binary message
  {"close": 1}             a close frame
  {"silence": 1}           nothing
A command the script does not name gets {"command": NAME, "response": "OK"}.
"""
import argparse
import asyncio
import base64
import http
import json
import ssl

import websockets

parser = argparse.ArgumentParser()
parser.add_argument('--port', type=int, required=True)
parser.add_argument('--cert', required=True)
parser.add_argument('--key', required=True)
parser.add_argument('--log', required=True)
parser.add_argument('--script')
parser.add_argument('--password', default='vorquel')
args = parser.parse_args()

script = json.load(open(args.script)) if args.script else {}
used = {}
log = open(args.log, 'a', buffering=1)


def user_of(auth):
    """The user of right Basic credentials (any user with the password), else None."""
    if not auth or not auth.startswith('Basic '):
        return None
    try:
        user, _, password = base64.b64decode(auth[6:]).decode().partition(':')
    except ValueError:
        return None
    return user if password == args.password else None


def note(text):
    log.write(text.replace('\n', '\\n') + '\n')


def command_of(message):
    # 71:4:type,4:JSON,4:data,46:{...},}  -> the JSON text's command
    try:
        start = message.index('4:data,') + len('4:data,')
        colon = message.index(':', start)
        length = int(message[start:colon])
        return json.loads(message[colon + 1:colon + 1 + length]).get('command', '')
    except (ValueError, AttributeError):
        return ''


async def process_request(path, headers):
    auth = headers.get('Authorization')
    user = user_of(auth)
    state = 'none' if auth is None else ('ok' if user is not None else 'bad')
    note(f'REQUEST {path} auth={state} agent={headers.get("User-Agent", "")}')
    if path != '/wss':
        return http.HTTPStatus.OK, [], b'D-300\n'
    if user is None:
        return http.HTTPStatus.UNAUTHORIZED, [('WWW-Authenticate', 'Basic realm="D-300"')], b''
    return None


async def handler(ws, path=None):
    user = user_of(ws.request_headers.get('Authorization'))
    commands = script.get(user, {})
    note(f'CONNECT {user}')
    try:
        async for message in ws:
            if isinstance(message, bytes):
                note(f'BINARY {user}')
                continue
            note(f'MSG {user} {message}')
            command = command_of(message)
            replies = commands.get(command)
            if not replies:
                await ws.send(json.dumps({'command': command, 'response': 'OK'}))
                continue
            key = (user, command)
            index = min(used.get(key, 0), len(replies) - 1)
            used[key] = used.get(key, 0) + 1
            for action in replies[index]:
                if 'text' in action:
                    await ws.send(action['text'])
                elif 'fragments' in action:
                    await ws.send(iter(action['fragments']))
                elif 'binary' in action:
                    await ws.send(action['binary'].encode())
                elif 'close' in action:
                    await ws.close()
                    return
    except websockets.ConnectionClosed:
        pass


async def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    async with websockets.serve(handler, '127.0.0.1', args.port, ssl=context, process_request=process_request,
                                max_size=None):
        await asyncio.Future()


asyncio.run(main())
