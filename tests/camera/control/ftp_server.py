#!/usr/bin/python3
"""A real FTP server for the camera library's download tests.

Serves DIR on 127.0.0.1 (ephemeral port) with one read-only account, prints "PORT <n>" on
stdout once it listens, and runs until killed. Options:
  --refuse-rest        answer REST with 502
  --masquerade ADDR    announce ADDR in the 227 reply instead of 127.0.0.1
  --throttle BPS       limit each data connection to BPS bytes per second
  --log FILE           append every received command to FILE, one per line (PASS masked)
  --writable           let the account store, append, make folders and delete
  --break-stor N       the first STOR keeps N bytes, then its data connection breaks (426)
  --refuse-size        answer SIZE with 550
  --refuse-stor N      answer the first N STOR commands with 451, storing nothing
  --size-reply LINE    answer every SIZE with LINE ("213 0", "502 no SIZE"), whatever the file holds
  --send-extra N       RETR sends N bytes more than the file holds (after its content)
  --bytes-in-150       the RETR reply names the file's size: "150 ... (N bytes)."
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


import logging


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--user", default="vavuvuv")
    parser.add_argument("--password", default="vavuvuv")
    parser.add_argument("--refuse-rest", action="store_true")
    parser.add_argument("--masquerade")
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--writable", action="store_true")
    parser.add_argument("--break-stor", type=int, default=-1)
    parser.add_argument("--refuse-size", action="store_true")
    parser.add_argument("--refuse-stor", type=int, default=0)
    parser.add_argument("--size-reply")
    parser.add_argument("--send-extra", type=int, default=0)
    parser.add_argument("--bytes-in-150", action="store_true")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.directory,
                        perm="elradfmwMT" if args.writable else "elr")
    breaking = {"armed": False, "left": args.break_stor, "refuse": args.refuse_stor}

    log_path = args.log

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if log_path:
                with open(log_path, "a") as f:
                    f.write(("PASS ***" if cmd == "PASS" else line) + "\n")
            if cmd == "REST" and args.refuse_rest:
                self.respond("502 REST not implemented here.")
                return
            if cmd == "SIZE" and args.refuse_size:
                self.respond("550 SIZE refused here.")
                return
            if cmd == "SIZE" and args.size_reply:
                self.respond(args.size_reply)
                return
            if cmd == "STOR" and breaking["refuse"] > 0:
                breaking["refuse"] -= 1
                self.respond("451 STOR refused here.")
                return
            if cmd == "STOR" and breaking["left"] >= 0:
                breaking["armed"] = True
            if cmd == "RETR" and args.bytes_in_150:
                try:
                    self._retr_size = os.path.getsize(self.fs.ftp2fs(self.fs.ftpnorm(arg)))
                except OSError:
                    self._retr_size = None
            return super().pre_process_command(line, cmd, arg)

        def respond(self, resp, logfun=logging.debug):
            # A camera may name the file's size in the RETR reply, where a client may take it.
            if args.bytes_in_150 and resp[:4] in ("150 ", "125 ") and getattr(self, "_retr_size", None) is not None:
                resp = "%s (%d bytes)." % (resp.rstrip("."), self._retr_size)
                self._retr_size = None
            return super().respond(resp, logfun)

    Handler.authorizer = authorizer
    Handler.banner = "camera ftp ready"
    Handler.auth_failed_timeout = 0
    if args.masquerade:
        Handler.masquerade_address = args.masquerade
    class BreakingDTP(DTPHandler):
        # Keeps the first `left` bytes of the armed STOR, then drops the data connection.
        def handle_read(self):
            if not (self.receive and breaking["armed"]):
                return super().handle_read()
            try:
                chunk = self.recv(self.ac_in_buffer_size)
            except Exception:
                return
            keep = chunk[:breaking["left"]]
            breaking["left"] -= len(keep)
            if keep:
                self.file_obj.write(keep)
            if breaking["left"] <= 0 or not chunk:
                breaking["armed"] = False
                breaking["left"] = -1
                self.file_obj.flush()
                self.transfer_finished = False
                self._resp = ("426 Connection broken; transfer aborted.", logging.debug)
                self.close()

        handle_read_event = handle_read  # the base binds its own handle_read here

    class Overlong:
        # A file read for RETR that goes on for `extra` bytes past its end.
        def __init__(self, f, extra):
            self._f, self._extra = f, extra

        def read(self, n=-1):
            data = self._f.read(n)
            if len(data) < n and self._extra > 0:
                more = min(n - len(data), self._extra)
                self._extra -= more
                data += b"\xa5" * more
            return data

        def __getattr__(self, name):
            return getattr(self._f, name)

    class OverlongFS(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            return Overlong(f, args.send_extra) if "r" in mode else f

    if args.send_extra > 0:
        Handler.abstracted_fs = OverlongFS
        Handler.use_sendfile = False

    if args.break_stor >= 0:
        Handler.dtp_handler = BreakingDTP
    if args.throttle > 0:
        class Throttled(ThrottledDTPHandler):
            read_limit = args.throttle
            write_limit = args.throttle
        Handler.dtp_handler = Throttled

    logging.basicConfig(level=logging.CRITICAL)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
