#!/usr/bin/python3
"""Mail server on loopback for the alert tests.

aiosmtpd, optionally with LOGIN authentication and STARTTLS (a self-signed
certificate made with openssl in the mail directory). Every accepted mail is
written to the directory as NNN.eml (the data as received) and NNN.json (the
envelope and session facts). Prints "READY <port>" once it listens; runs until
it is terminated.
"""
import argparse
import asyncio
import json
import logging
import os
import signal
import socket
import ssl
import subprocess
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, directory, offers_auth):
        self.directory = directory
        self.offers_auth = offers_auth
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        # Without an account the server offers no authentication at all.
        if not self.offers_auth:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, "%03d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        facts = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "helo": session.host_name,
            # STARTTLS sets session.ssl; TLS from the first byte shows on the transport.
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            "auth_mechanism": getattr(session, "kv_mechanism", None),
            "login": getattr(session, "kv_login", None),
        }
        # The .json file appears last and whole: a reader that sees it sees the mail.
        with open(base + ".tmp", "w") as f:
            json.dump(facts, f)
        os.rename(base + ".tmp", base + ".json")
        return "250 OK"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        if ok:
            session.kv_mechanism = mechanism
            session.kv_login = user
        return AuthResult(success=ok, handled=False)
    return authenticate


def tls_context(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def main():
    # aiosmtpd's notices about its own deprecated fields are no news for the tests.
    warnings.simplefilter("ignore", DeprecationWarning)
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--starttls", action="store_true")
    parser.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte (smtps)")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    context = tls_context(args.dir) if args.starttls or args.implicit_tls else None
    handler = Store(args.dir, bool(args.user))
    authenticator = make_authenticator(args.user, args.password) if args.user else None

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    sock.listen(16)

    def factory():
        return SMTP(handler, hostname="kvtest.local", tls_context=None if args.implicit_tls else context,
                    authenticator=authenticator, auth_require_tls=args.starttls,
                    loop=loop)

    server = loop.run_until_complete(
        loop.create_server(factory, sock=sock, ssl=context if args.implicit_tls else None))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)

    # Ends with the test that started it, even when the test dies.
    parent = os.getppid()

    def watch_parent():
        if os.getppid() != parent:
            loop.stop()
        else:
            loop.call_later(0.5, watch_parent)
    watch_parent()
    print("READY %d" % sock.getsockname()[1], flush=True)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
