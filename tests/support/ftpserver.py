#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on 127.0.0.1, one user, one folder.

Run with /usr/bin/python3 (the interpreter that has pyftpdlib). Prints "PORT <n>" on a line of its
own once it listens, then serves until it is killed or its standard input closes.

Options:
  --root DIR            folder served (the user's home and the server's root)
  --user NAME           user name (default "zelto")
  --password TEXT       password (default "segredo"); any other login is refused with 530
  --port N              port to listen on (default 0: a free one)
  --log FILE            one line per command received: "<session> <COMMAND> <argument>", PASS
                        masked as "****"; flushed before the reply goes out
  --msdos               LIST in the MS-DOS/IIS form: "03-10-25  02:30PM  <DIR>|size name"
  --total-line          LIST starts with a "total <n>" line, as "ls -l" does
  --local-times         LIST shows local times instead of GMT
  --no-size             SIZE is answered "502 Command not implemented."
  --cut NAME:BYTES      RETR of NAME (file name, any folder) stops after BYTES bytes: the data
                        connection is dropped and the reply is "426 ...transfer aborted" (repeatable)
  --hang-up NAME:BYTES  like --cut, but the server drops the control connection too, without a
                        reply, as a server that dies mid-transfer (repeatable)
  --rate BYTES          every data connection sends and receives at most BYTES bytes a second
  --rest-reply TEXT     REST is answered with TEXT (e.g. "502 Command not implemented.")
  --size-reply NAME=TEXT
                        SIZE of NAME (file name, any folder) is answered "213 TEXT" (repeatable)
  --drip NAME:SECONDS   RETR of NAME sends one byte every SECONDS (repeatable); the server does
                        nothing else meanwhile
  --listing-entries N   LIST answers with N made-up file entries instead of the folder's own
  --hold-open NAME      RETR of NAME sends the whole file and then keeps the data connection open:
                        226 comes only once the client closes it, as vsftpd does when it waits for
                        the client's TLS close (repeatable)
  --hold-open-listing   LIST keeps its data connection open after the listing in the same way
  --announce-size       the 125/150 reply to RETR names the file's size, "(N bytes)", as vsftpd's
"""

import argparse
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class WrappedFile:
    """A served file whose reads go through read() below: an object without fileno() keeps
    sendfile() out."""

    def __init__(self, fd):
        self._fd = fd
        self.name = fd.name
        self.closed = False

    def tell(self):
        return self._fd.tell()

    def seek(self, *args):
        return self._fd.seek(*args)

    def close(self):
        self.closed = True
        self._fd.close()


class CutFile(WrappedFile):
    """A file that fails to read past a given offset, so the transfer stops there."""

    def __init__(self, fd, limit, on_limit=None):
        super().__init__(fd)
        self._left = limit
        self._on_limit = on_limit

    def read(self, size=-1):
        if self._left <= 0:
            if self._on_limit:
                self._on_limit()
            raise OSError(5, "Injected failure")
        if size < 0 or size > self._left:
            size = self._left
        data = self._fd.read(size)
        self._left -= len(data)
        return data


class DripFile(WrappedFile):
    """A file that gives one byte per read, after a pause: a server that drip-feeds."""

    def __init__(self, fd, seconds):
        super().__init__(fd)
        self._seconds = seconds

    def read(self, size=-1):
        time.sleep(self._seconds)
        return self._fd.read(1)


class PlainFile(WrappedFile):
    """A file read as it is, through read() (sendfile() would end the transfer by itself)."""

    def read(self, size=-1):
        return self._fd.read(size)


class MsDosFS(AbstractedFS):
    """LIST in the form IIS gives it."""

    def format_list(self, basedir, listing, ignore_err=True):
        timefunc = time.gmtime if self.cmd_channel.use_gmt_times else time.localtime
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p", timefunc(st.st_mtime))
            if os.path.isdir(os.path.join(basedir, name)):
                line = "%s       <DIR>          %s\r\n" % (stamp, name)
            else:
                line = "%s %20d %s\r\n" % (stamp, st.st_size, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="zelto")
    parser.add_argument("--password", default="segredo")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--msdos", action="store_true")
    parser.add_argument("--total-line", action="store_true")
    parser.add_argument("--local-times", action="store_true")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--cut", action="append", default=[])
    parser.add_argument("--hang-up", action="append", default=[])
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--rest-reply")
    parser.add_argument("--size-reply", action="append", default=[])
    parser.add_argument("--drip", action="append", default=[])
    parser.add_argument("--listing-entries", type=int, default=0)
    parser.add_argument("--hold-open", action="append", default=[])
    parser.add_argument("--hold-open-listing", action="store_true")
    parser.add_argument("--announce-size", action="store_true")
    args = parser.parse_args()

    size_replies = dict(option.split("=", 1) for option in args.size_reply)
    drips = {}
    for option in args.drip:
        name, _, seconds = option.rpartition(":")
        drips[name] = float(seconds)

    cuts = {}  # file name -> (bytes, whether the control connection goes too)
    for option, hang_up in [(c, False) for c in args.cut] + [(h, True) for h in args.hang_up]:
        name, _, count = option.rpartition(":")
        cuts[name] = (int(count), hang_up)

    log = open(args.log, "a", encoding="utf-8", errors="backslashreplace") if args.log else None
    sessions = iter(range(1, 1 << 30))

    base_fs = MsDosFS if args.msdos else AbstractedFS

    class FS(base_fs):
        def format_list(self, basedir, listing, ignore_err=True):
            if args.listing_entries:
                months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
                for i in range(args.listing_entries):
                    # Dates and times all over the year, as a real folder has them.
                    yield ("-rw-r--r--   1 zelto    zelto       %8d %s %2d %02d:%02d arquivo%06d.exe\r\n"
                           % (1000 + i, months[i % 12], 1 + i % 28, i % 24, i % 60, i)).encode("ascii")
                return
            if args.total_line:
                yield ("total %d\r\n" % len(listing)).encode("ascii")
            yield from super().format_list(basedir, listing, ignore_err)

    class Handler(FTPHandler):
        abstracted_fs = FS
        use_gmt_times = not args.local_times
        # File names that are not UTF-8 (8-bit code pages) go out and come back byte for byte.
        unicode_errors = "surrogateescape"
        banner = "Servidor de testes pronto."
        hold_pending = False  # the next data transfer keeps its connection open at its end

        def on_connect(self):
            self.session_number = next(sessions)

        def pre_process_command(self, line, cmd, arg):
            if log:
                shown = "****" if cmd == "PASS" else (arg or "")
                log.write(("%d %s %s" % (self.session_number, cmd, shown)).rstrip() + "\n")
                log.flush()
            if cmd == "SIZE" and args.no_size:
                self.respond("502 Command not implemented.")
                return
            if cmd == "SIZE" and os.path.basename(arg or "") in size_replies:
                self.respond("213 " + size_replies[os.path.basename(arg)])
                return
            if cmd == "REST" and args.rest_reply:
                self.respond(args.rest_reply)
                return
            super().pre_process_command(line, cmd, arg)

        def ftp_LIST(self, path):
            self.hold_pending = args.hold_open_listing
            return super().ftp_LIST(path)

        def respond(self, resp, logfun=logging.debug):
            size = getattr(self, "retr_size", None)
            if size is not None and resp[:4] in ("125 ", "150 "):
                self.retr_size = None
                resp = "%s (%d bytes)." % (resp.rstrip("."), size)
            super().respond(resp, logfun)

        def ftp_RETR(self, file):
            if args.announce_size:
                try:
                    self.retr_size = os.path.getsize(file)
                except OSError:
                    self.retr_size = None
            if os.path.basename(file) in args.hold_open:
                self.hold_pending = True
                return self.send_wrapped(file, PlainFile)
            drip = drips.get(os.path.basename(file))
            if drip is not None:
                return self.send_wrapped(file, lambda fd: DripFile(fd, drip))
            cut = cuts.get(os.path.basename(file))
            if cut is None:
                return super().ftp_RETR(file)
            limit, hang_up = cut
            return self.send_wrapped(file, lambda fd: CutFile(fd, limit, self.close if hang_up else None))

        def send_wrapped(self, file, wrap):
            rest = self._restart_position
            self._restart_position = 0
            try:
                fd = self.run_as_current_user(self.fs.open, file, "rb")
                fd.seek(rest)
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return None
            # An object without fileno() keeps sendfile() out, so every read goes through the wrapper.
            wrapped = wrap(fd)
            from pyftpdlib.handlers import FileProducer
            self.push_dtp_data(FileProducer(wrapped, self._current_type), isproducer=True,
                               file=wrapped, cmd="RETR")
            return file

    if args.rate > 0:
        from pyftpdlib.handlers import ThrottledDTPHandler

        class Throttled(ThrottledDTPHandler):
            read_limit = args.rate
            write_limit = args.rate

        Handler.dtp_handler = Throttled

    class HoldingDTP(Handler.dtp_handler):
        holding = False

        def close_when_done(self):
            # A held transfer's end does not close the connection; everything else as usual.
            if self.cmd_channel.hold_pending:
                self.cmd_channel.hold_pending = False
                self.holding = True
                return
            super().close_when_done()

        def initiate_send(self):
            super().initiate_send()
            if self.holding and not self.producer_fifo and not self._closed:
                # Nothing more to send: wait for the client's close, which brings the 226.
                self.modify_ioloop_events(self.ioloop.READ)

    if args.hold_open or args.hold_open_listing:
        Handler.dtp_handler = HoldingDTP

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm="elr")
    Handler.authorizer = authorizer

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.address[1], flush=True)

    # Ends the server when the parent goes away without killing it.
    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
