"""A local HTTPS update server for the end-to-end tests.

The program's update endpoint is compiled in as https://<update host>/…, so inside the test's
private namespaces the host's name is pointed at 127.0.0.1 (a bind-mounted /etc/hosts) and a
certificate authority made for the test is added to the system's trust bundle (also
bind-mounted, seen by nothing outside the test).
"""

import http.server
import ipaddress
import os
import ssl
import subprocess
import threading

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(folder, host):
    """A throw-away CA and a server certificate for `host`, signed by it."""
    os.makedirs(folder, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Tessarine test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    _openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={host}",
             cwd=folder)
    try:
        ipaddress.ip_address(host)
        alt_name = f"IP:{host}"
    except ValueError:
        alt_name = f"DNS:{host}"
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write(f"subjectAltName={alt_name}\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext",
             cwd=folder)
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), \
        os.path.join(folder, "server.key")


def bind_mount(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def unmount(targets):
    for target in reversed(targets):
        subprocess.run(["umount", target], check=True)


def trust_host(folder, host, ca_pem):
    """Points `host` at loopback and trusts the test CA, for this mount namespace only.
    Answers the mount points, for unmount()."""
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost {host}\n")
    bind_mount(hosts, "/etc/hosts")
    bundle = os.path.join(folder, "ca-certificates.crt")
    with open(bundle, "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as f:
            out.write(f.read())
        with open(ca_pem, "rb") as f:
            out.write(b"\n" + f.read())
    bind_mount(bundle, SYSTEM_BUNDLE)
    return ["/etc/hosts", SYSTEM_BUNDLE]


class UpdateServer:
    """Serves routes over TLS: path -> function(handler) that writes the whole answer."""

    def __init__(self, port, cert, key, routes):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append((self.path, dict(self.headers)))
                route = routes.get(self.path)
                if route is None:
                    self.send_error(404)
                    return
                try:
                    route(self)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def send_body(handler, body, content_type="application/json"):
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)
