"""A real SMTP server for the feedback mail tests (Debian's python3-aiosmtpd).

Usage: smtp_server.py PORT OUT_DIR USER PASSWORD (CERT KEY | --no-tls)

With a certificate the server offers STARTTLS, requires it before anything else and offers
AUTH only over TLS. Every accepted mail is decoded into OUT_DIR: envelope.txt, subject.txt,
headers.txt, body.bin (the text part's bytes), attachment.bin and attachment_name.txt. A
successful sign-in writes auth.txt. OUT_DIR/ready appears once the server listens. While
OUT_DIR/refuse exists, every mail is refused at its end: with a 554 reply, or by hanging up when
the file says "hang up".
"""
import os
import ssl
import sys
import time
from email import message_from_bytes, policy

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, out, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
tls = sys.argv[5] != "--no-tls"


def write(name, data):
    path = os.path.join(out, name)
    with open(path + ".tmp", "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    os.replace(path + ".tmp", path)


def authenticate(server, session, envelope, mechanism, auth_data):
    if (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
            and auth_data.password.decode() == password):
        write("auth.txt", "%s tls=%s" % (mechanism, session.ssl is not None))
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        try:
            with open(os.path.join(out, "refuse"), encoding="utf-8") as f:
                refusal = f.read()
        except FileNotFoundError:
            refusal = None
        if refusal == "hang up":
            server.transport.close()
            return "451 4.3.0 Gone"
        if refusal is not None:
            return "554 5.6.0 Message refused"
        message = message_from_bytes(envelope.content, policy=policy.default)
        write("subject.txt", str(message["Subject"]))
        write("headers.txt", "From: %s\nTo: %s\n" % (message["From"], message["To"]))
        for part in message.iter_parts():
            if part.get_content_type() == "text/plain":
                write("body.bin", part.get_payload(decode=True))
                write("body_charset.txt", str(part.get_content_charset()))
            else:
                write("attachment.bin", part.get_payload(decode=True))
                write("attachment_name.txt", str(part.get_filename()))
        write("envelope.txt", "%s %s" % (envelope.mail_from, " ".join(envelope.rcpt_tos)))
        return "250 OK"


kwargs = dict(authenticator=authenticate, auth_required=True)
if tls:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[5], sys.argv[6])
    kwargs.update(tls_context=context, require_starttls=True, auth_require_tls=True)
else:
    kwargs.update(auth_require_tls=False)
controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
controller.start()
write("ready", "")
while True:
    time.sleep(3600)
