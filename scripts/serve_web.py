"""Serves a folder over HTTP on 127.0.0.1 until Ctrl+C (./dev.sh web).

    python3 scripts/serve_web.py PORT FOLDER

A port that cannot be had is reported in one line, exit code 1.
"""

import errno
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    handler = functools.partial(Handler, directory=folder)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            reason = "the port is taken (give another: ./dev.sh web PORT)"
        else:
            reason = error.strerror or str(error)
        print("./dev.sh web: cannot serve on 127.0.0.1:%d: %s" % (port, reason), file=sys.stderr)
        return 1
    print("The show in a browser: http://127.0.0.1:%d/index.html (Ctrl+C stops the server)" % port,
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
