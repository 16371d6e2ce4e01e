#!/usr/bin/python3
"""A real FTP server for the camera library's download tests.

Serves DIR on 127.0.0.1 (ephemeral port) with one read-only account, prints "PORT <n>" on
stdout once it listens, and runs until killed. Options:
  --refuse-rest        answer REST with 502
  --masquerade ADDR    announce ADDR in the 227 reply instead of 127.0.0.1
  --throttle BPS       limit each data connection to BPS bytes per second
  --log FILE           append every received command to FILE, one per line (PASS masked)
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--user", default="vavuvuv")
    parser.add_argument("--password", default="vavuvuv")
    parser.add_argument("--refuse-rest", action="store_true")
    parser.add_argument("--masquerade")
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.directory, perm="elr")

    log_path = args.log

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if log_path:
                with open(log_path, "a") as f:
                    f.write(("PASS ***" if cmd == "PASS" else line) + "\n")
            if cmd == "REST" and args.refuse_rest:
                self.respond("502 REST not implemented here.")
                return
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.banner = "camera ftp ready"
    Handler.auth_failed_timeout = 0
    if args.masquerade:
        Handler.masquerade_address = args.masquerade
    if args.throttle > 0:
        class Throttled(ThrottledDTPHandler):
            read_limit = args.throttle
            write_limit = args.throttle
        Handler.dtp_handler = Throttled

    import logging
    logging.basicConfig(level=logging.CRITICAL)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
