"""Small loopback servers for the transfer tests.

  ftp_server.py --port-file F --log L --root DIR [--tls explicit] [--tls-required]
                [--user U --password P] [--lifetime S]
  ftp_server.py --sftp --port-file F --log L --root DIR --user U --password P [--lifetime S]
  ftp_server.py --http --port-file F --log L [--lifetime S]

Listens on 127.0.0.1 on a free port and writes the port to the port file once it
accepts connections. The FTP server appends every command it receives to the log (one
line each, the PASS argument masked); the SFTP server logs the login (USER), MKDIR
and LIST requests; the HTTP server appends the method, path and the
X-Test request header. The server stops by itself after the lifetime (default 60 s) or
when its parent process is gone.
"""

import argparse
import http.server
import logging
import os
import sys
import time


def write_port(port_file, port):
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, port_file)


def append_log(path, line):
    with open(path, "a", encoding="utf-8", errors="replace") as f:
        f.write(line + "\n")


def make_certificate(folder):
    from OpenSSL import crypto

    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.get_subject().CN = "127.0.0.1"
    cert.set_serial_number(1)
    cert.gmtime_adj_notBefore(-60)
    cert.gmtime_adj_notAfter(3600)
    cert.set_issuer(cert.get_subject())
    cert.set_pubkey(key)
    cert.sign(key, "sha256")
    path = os.path.join(folder, "server.pem")
    with open(path, "wb") as f:
        f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))
        f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
    return path


def stop_condition(lifetime):
    deadline = time.monotonic() + lifetime
    parent = os.getppid()
    return lambda: time.monotonic() > deadline or os.getppid() != parent


def run_ftp(args, should_stop):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
    from pyftpdlib.servers import FTPServer

    quiet = logging.getLogger("pyftpdlib")
    quiet.addHandler(logging.NullHandler())
    quiet.setLevel(logging.CRITICAL)
    quiet.propagate = False
    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    else:
        import warnings

        warnings.simplefilter("ignore")
        authorizer.add_anonymous(args.root, perm="elradfmwMT")

    base = TLS_FTPHandler if args.tls == "explicit" else FTPHandler

    class Handler(base):
        def pre_process_command(self, line, cmd, arg):
            append_log(args.log, "PASS ***" if cmd == "PASS" else line)
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.banner = "menvara test server"
    Handler.auth_failed_timeout = 0.1
    if args.tls == "explicit":
        Handler.certfile = make_certificate(os.path.dirname(os.path.abspath(args.port_file)))
        Handler.tls_control_required = args.tls_required

    server = FTPServer(("127.0.0.1", 0), Handler)
    write_port(args.port_file, server.address[1])
    while not should_stop():
        server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    server.close_all()


def run_sftp(args, should_stop):
    import socket
    import paramiko

    logging.getLogger("paramiko").setLevel(logging.CRITICAL)
    root = os.path.abspath(args.root)
    host_key = paramiko.RSAKey.generate(2048)

    class Auth(paramiko.ServerInterface):
        def get_allowed_auths(self, username):
            return "password"

        def check_auth_password(self, username, password):
            append_log(args.log, "USER %s" % username)
            if username == args.user and password == args.password:
                return paramiko.AUTH_SUCCESSFUL
            return paramiko.AUTH_FAILED

        def check_channel_request(self, kind, chanid):
            if kind == "session":
                return paramiko.OPEN_SUCCEEDED
            return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    class Folders(paramiko.SFTPServerInterface):
        def _real(self, path):
            return os.path.join(root, self.canonicalize(path).lstrip("/"))

        def list_folder(self, path):
            append_log(args.log, "LIST %s" % path)
            real = self._real(path)
            try:
                return [paramiko.SFTPAttributes.from_stat(os.lstat(os.path.join(real, name)), name)
                        for name in os.listdir(real)]
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)

        def stat(self, path):
            try:
                return paramiko.SFTPAttributes.from_stat(os.stat(self._real(path)))
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)

        lstat = stat

        def mkdir(self, path, attr):
            append_log(args.log, "MKDIR %s" % path)
            try:
                os.mkdir(self._real(path))
            except OSError as e:
                return paramiko.SFTPServer.convert_errno(e.errno)
            return paramiko.SFTP_OK

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.2)
    write_port(args.port_file, listener.getsockname()[1])
    transports = []
    while not should_stop():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        transport = paramiko.Transport(conn)
        transport.add_server_key(host_key)
        transport.set_subsystem_handler("sftp", paramiko.SFTPServer, Folders)
        try:
            transport.start_server(server=Auth())
        except (paramiko.SSHException, EOFError, OSError):
            transport.close()
            continue
        transports.append(transport)
    for transport in transports:
        transport.close()
    listener.close()


def run_http(args, should_stop):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def reply(self, body):
            append_log(args.log, "%s %s X-Test=%s" % (self.command, self.path, self.headers.get("X-Test", "")))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("X-Echo", self.headers.get("X-Test", ""))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_GET(self):
            self.reply(b"hello from " + self.path.encode())

        def do_HEAD(self):
            self.reply(b"hello from " + self.path.encode())

        do_DELETE = do_GET

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            self.reply(b"echo:" + self.rfile.read(length))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.timeout = 0.2
    write_port(args.port_file, server.server_address[1])
    while not should_stop():
        server.handle_request()
    server.server_close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--root")
    parser.add_argument("--http", action="store_true")
    parser.add_argument("--sftp", action="store_true")
    parser.add_argument("--tls", choices=["none", "explicit"], default="none")
    parser.add_argument("--tls-required", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--lifetime", type=float, default=60.0)
    args = parser.parse_args()
    should_stop = stop_condition(args.lifetime)
    if args.http:
        run_http(args, should_stop)
    elif args.sftp:
        run_sftp(args, should_stop)
    else:
        run_ftp(args, should_stop)
    return 0


if __name__ == "__main__":
    sys.exit(main())
