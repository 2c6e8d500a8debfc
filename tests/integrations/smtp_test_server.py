#!/usr/bin/python3
"""A local SMTP server for the mail tests, on 127.0.0.1 with three listeners
on free ports:

  plain     no TLS, no login
  starttls  STARTTLS required, then AUTH LOGIN required
  tls       implicit TLS, AUTH LOGIN required (the server cannot tell that the
            connection is already secure, so its TLS demand for AUTH is off)
  offers    STARTTLS offered but not required; AUTH LOGIN allowed, not required
  plainauth no TLS; AUTH LOGIN allowed over the plain connection

Each record says whether the session ran over STARTTLS ("starttls").

Every accepted message lands in <state>/messages/ as one JSON file: envelope,
the headers the tests read, the decoded text body and each attachment.
RCPT TO an address starting with "refused@" is refused with 550.

  smtp_test_server.py start <state folder> <certificate script>
  smtp_test_server.py stop <state folder>

"start" makes a throwaway certificate, starts the server in the background
and returns once <state>/listeners.json names the ports.
"""

import base64
import email
import email.policy
import email.utils
import itertools
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

ACCOUNT = "mailer"
PASSWORD = "Smtp-pw-58213"
LIFETIME_SECONDS = 3600


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1)
    os.replace(tmp, path)


class Recorder:
    counter = itertools.count(1)

    def __init__(self, folder, listener):
        self.folder = folder
        self.listener = listener

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused@"):
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        headers = {}
        for name in ("To", "From", "Reply-To", "Subject", "Date", "Message-ID", "MIME-Version"):
            if msg[name] is not None:
                headers[name] = str(msg[name])
        body = msg.get_body(preferencelist=("plain",))
        attachments = []
        for part in msg.iter_attachments():
            attachments.append({
                "filename": part.get_filename() or "",
                "content_type": part.get_content_type(),
                "encoding": str(part.get("Content-Transfer-Encoding", "")),
                "data": base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii"),
            })
        record = {
            "listener": self.listener,
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "login": session.auth_data,
            "starttls": session.ssl is not None,
            "headers": headers,
            "to": [[n, a] for n, a in email.utils.getaddresses(msg.get_all("To", []))],
            "from": [[n, a] for n, a in email.utils.getaddresses(msg.get_all("From", []))],
            "reply_to": [[n, a] for n, a in email.utils.getaddresses(msg.get_all("Reply-To", []))],
            "body": body.get_content() if body is not None else None,
            "attachments": attachments,
        }
        name = "%s-%d-%d.json" % (self.listener, os.getpid(), next(Recorder.counter))
        write_json(os.path.join(self.folder, name), record)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    from aiosmtpd.smtp import AuthResult
    login = getattr(auth_data, "login", b"")
    password = getattr(auth_data, "password", b"")
    ok = login == ACCOUNT.encode() and password == PASSWORD.encode()
    # The tests read which account logged in, never the password.
    return AuthResult(success=ok, handled=False, auth_data=login.decode("utf-8", "replace") if ok else None)


def serve(state):
    from aiosmtpd.controller import Controller

    messages = os.path.join(state, "messages")
    os.makedirs(messages, exist_ok=True)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(os.path.join(state, "cert.pem"), os.path.join(state, "key.pem"))

    ports = {"plain": free_port(), "starttls": free_port(), "tls": free_port(), "offers": free_port(),
             "plainauth": free_port()}
    controllers = [
        Controller(Recorder(messages, "plain"), hostname="127.0.0.1", port=ports["plain"]),
        Controller(Recorder(messages, "starttls"), hostname="127.0.0.1", port=ports["starttls"],
                   tls_context=tls, require_starttls=True, authenticator=authenticator,
                   auth_required=True, auth_require_tls=True),
        Controller(Recorder(messages, "tls"), hostname="127.0.0.1", port=ports["tls"],
                   ssl_context=tls, authenticator=authenticator, auth_required=True,
                   auth_require_tls=False),
        Controller(Recorder(messages, "offers"), hostname="127.0.0.1", port=ports["offers"],
                   tls_context=tls, require_starttls=False, authenticator=authenticator,
                   auth_required=False, auth_require_tls=False),
        Controller(Recorder(messages, "plainauth"), hostname="127.0.0.1", port=ports["plainauth"],
                   authenticator=authenticator, auth_required=False, auth_require_tls=False),
    ]
    for c in controllers:
        c.start()

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    write_json(os.path.join(state, "listeners.json"), {
        "host": "127.0.0.1", "pid": os.getpid(), "account": ACCOUNT, "password": PASSWORD,
        "certificate": os.path.join(state, "cert.pem"), "messages": messages, **ports,
    })
    # A server left behind by an interrupted run ends by itself.
    done.wait(LIFETIME_SECONDS)
    for c in controllers:
        c.stop()


def start(state, certificate_script):
    stop(state)
    os.makedirs(state, exist_ok=True)
    messages = os.path.join(state, "messages")
    os.makedirs(messages, exist_ok=True)
    for name in os.listdir(messages):
        os.remove(os.path.join(messages, name))
    subprocess.run([certificate_script, state], check=True)
    log = open(os.path.join(state, "server.log"), "w")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state],
                             stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    listeners = os.path.join(state, "listeners.json")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(listeners):
            print("SMTP test server:", open(listeners).read())
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.1)
    sys.stderr.write("the SMTP test server did not start:\n" + open(os.path.join(state, "server.log")).read())
    return 1


def stop(state):
    listeners = os.path.join(state, "listeners.json")
    if not os.path.exists(listeners):
        return 0
    try:
        pid = json.load(open(listeners))["pid"]
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            os.kill(pid, 0)
            time.sleep(0.1)
    except (ProcessLookupError, KeyError, ValueError):
        pass
    os.remove(listeners)
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "serve":
        serve(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "start":
        sys.exit(start(sys.argv[2], sys.argv[3]))
    elif len(sys.argv) >= 3 and sys.argv[1] == "stop":
        sys.exit(stop(sys.argv[2]))
    else:
        sys.exit(__doc__)
