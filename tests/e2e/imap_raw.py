"""A small IMAP client that keeps every response as the server sent it,
in order: for checks of the exact form and order of untagged responses,
which imaplib gathers by name.

    c = RawImap(port)
    c.login("demo", "demo")
    tagged, untagged = c.command("SELECT INBOX")

`tagged` is the tagged line without its tag ("OK [READ-WRITE] ..."), each
untagged response a bytes object without "* " and without its final CR
LF, a literal inlined as "{n}\\r\\n" followed by its bytes.
"""
import re
import socket
import threading


class RawImap:
    def __init__(self, port, timeout=30.0, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        # A literal and the line end after it are two sends: without this
        # the second waits for the server's delayed ACK.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")
        self.greeting = self.file.readline()
        self.count = 0

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def read_response(self):
        """One response, literals inlined; b"" when the server closed."""
        out = b""
        while True:
            line = self.file.readline()
            if not line:
                return out
            out += line
            m = re.search(rb"\{(\d+)\}\r\n$", line)
            if not m:
                return out
            out += self.file.read(int(m.group(1)))

    def command(self, text, literals=()):
        """Sends `text` (with synchronising literals given in order: a "{}"
        in the text stands for each) and reads up to the tagged reply."""
        self.count += 1
        tag = b"T%d" % self.count
        pieces = text.encode() if isinstance(text, str) else text
        parts = pieces.split(b"{}")
        self.sock.sendall(tag + b" " + parts[0])
        untagged = []
        for literal, rest in zip(literals, parts[1:]):
            self.sock.sendall(b"{%d}\r\n" % len(literal))
            while True:
                line = self.read_response()
                if not line or line.startswith(b"+"):
                    break
                untagged.append(line)
            if not line.startswith(b"+"):
                return line.strip(), untagged
            self.sock.sendall(literal + rest)
        self.sock.sendall(b"\r\n")
        while True:
            response = self.read_response()
            if not response:
                return b"", untagged
            if response.startswith(tag + b" "):
                return response[len(tag) + 1:].rstrip(b"\r\n"), untagged
            untagged.append(response[2:].rstrip(b"\r\n") if response.startswith(b"* ") else response.rstrip(b"\r\n"))

    def login(self, user, password):
        tagged, _ = self.command('LOGIN "%s" "%s"' % (user, password))
        return tagged.startswith(b"OK")

    def select(self, folder, examine=False):
        return self.command(("EXAMINE " if examine else "SELECT ") + folder)

    def append_all(self, folder, messages):
        """APPENDs the messages to the folder with non-synchronising
        literals, all sent before the answers are read; the count of OKs.
        Any other answer raises RuntimeError."""
        payload = b"".join(b"F%d APPEND %s {%d+}\r\n%s\r\n" % (i, folder.encode(), len(m), m)
                           for i, m in enumerate(messages))
        sender = threading.Thread(target=self.sock.sendall, args=(payload,))
        sender.start()
        done = 0
        try:
            while done < len(messages):
                line = self.file.readline()
                if not line:
                    break
                if re.match(rb"F\d+ ", line):
                    if line.split()[1] != b"OK":
                        raise RuntimeError("APPEND answered %r" % line)
                    done += 1
        finally:
            sender.join()
        return done


def by_kind(untagged, kind):
    """The untagged responses whose name (after a number, if any) is `kind`."""
    out = []
    for u in untagged:
        words = u.split(b" ", 2)
        if words and words[0] == kind.encode():
            out.append(u)
        elif len(words) > 1 and words[0].isdigit() and words[1] == kind.encode():
            out.append(u)
    return out
