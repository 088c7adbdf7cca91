#!/usr/bin/env python3
"""A local stand-in for the model hub, serving repositories from a folder laid out as a hub cache
(<root>/models--<org>--<name>/refs/main and snapshots/<rev>/<files>).

Answers like the hub: GET /api/models/<org>/<name>/revision/<rev>[?blobs=true] gives the commit
("sha", and the X-Repo-Commit header) and lists the files with sizes, git blob ids and, for large
files, sha256 (with --bare only their names, as some mirrors answer); GET
/api/models/<org>/<name>/tree/<rev>?recursive=true lists every file with "oid", "size" and
"lfs" {"oid", "size"}, --page-size entries per page, the next page named in a Link header
(rel="next"); GET/HEAD /<org>/<name>/resolve/<rev>/<file> serves small files directly and
redirects large ones to /cdn/..., honouring "Range: bytes=N-".

Faults for tests: --cut-after N closes the first transfer of each large file after N bytes;
--corrupt NAME serves NAME with one byte changed; --no-range ignores Range headers; --endless NAME
sends NAME's bytes and then zeros without end (no Content-Length), as a broken server or proxy might;
--status ORG/NAME=CODE answers every request for that repository with CODE (403: a mirror's refusal);
--lie-size NAME lists NAME one byte shorter than it is; --no-sha leaves "sha" out of the revision
answer (the header still names the commit).
It also answers when used as an HTTP proxy (absolute URIs). Every request is appended to --log as
"METHOD PATH RANGE". Prints the port on stdout."""
import argparse, hashlib, json, os, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LFS_MIN = 1 << 20
args = None
refused = {}
cache = {}
cut_done = set()
lock = threading.Lock()


def repo_dir(repo):
    return os.path.join(args.root, "models--" + repo.replace("/", "--"))


def snapshot(repo):
    d = repo_dir(repo)
    with open(os.path.join(d, "refs", "main")) as f:
        rev = f.read().strip()
    return os.path.join(d, "snapshots", rev), hashlib.sha1(rev.encode()).hexdigest()


def describe(path, name):
    key = (path, os.path.getmtime(path))
    with lock:
        if key in cache:
            return cache[key]
    data = open(path, "rb").read()
    entry = {"rfilename": name, "size": len(data),
             "blobId": hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()}
    if len(data) >= LFS_MIN or name == "model.bin":
        entry["lfs"] = {"sha256": hashlib.sha256(data).hexdigest(), "size": len(data), "pointerSize": 134}
    with lock:
        cache[key] = entry
    return entry


def body_of(path, name):
    data = open(path, "rb").read()
    if name == args.corrupt and data:
        data = bytes([data[0] ^ 0xFF]) + data[1:]
    return data


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def record(self):
        if args.log:
            with lock, open(args.log, "a") as f:
                f.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Range", "-")))

    def send_plain(self, code, text):
        data = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        if path.startswith("http://"):  # asked as a proxy: absolute URI
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        parts = path.strip("/").split("/")
        try:
            repo = "/".join(parts[2:4]) if parts[:2] == ["api", "models"] else "/".join(parts[0:2])
            if parts[0] == "cdn":
                repo = "/".join(parts[1:3])
            if repo in refused:
                return self.send_plain(refused[repo], "Container policy allows only some models")
            if parts[:2] == ["api", "models"] and len(parts) >= 5:
                return self.listing("/".join(parts[2:4]), parts[4])
            if len(parts) >= 5 and parts[2] == "resolve":
                return self.resolve("/".join(parts[0:2]), "/".join(parts[4:]))
            if parts[0] == "cdn" and len(parts) >= 4:
                return self.serve("/".join(parts[1:3]), "/".join(parts[3:]))
        except FileNotFoundError:
            return self.send_plain(404, "Repository not found")
        self.send_plain(404, "not found")

    def files(self, repo):
        snap, commit = snapshot(repo)
        entries = []
        for base, _, files in sorted(os.walk(snap)):
            for n in sorted(files):
                full = os.path.join(base, n)
                d = dict(describe(full, os.path.relpath(full, snap).replace(os.sep, "/")))
                if d["rfilename"] == args.lie_size:
                    d["size"] -= 1
                    if "lfs" in d:
                        d["lfs"] = dict(d["lfs"], size=d["size"])
                entries.append(d)
        return entries, commit

    def send_json(self, value, commit, link=None):
        data = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("X-Repo-Commit", commit)
        if link:
            self.send_header("Link", link)
        self.end_headers()
        self.wfile.write(data)

    def listing(self, repo, route):
        entries, commit = self.files(repo)
        if route == "tree":
            return self.tree(repo, entries, commit)
        if args.bare:
            entries = [{"rfilename": e["rfilename"]} for e in entries]
        answer = {"id": repo, "siblings": entries}
        if not args.no_sha:
            answer["sha"] = commit
        self.send_json(answer, commit)

    def tree(self, repo, entries, commit):
        query = self.path.split("?", 1)[1] if "?" in self.path else ""
        params = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        start = int(params.get("cursor", "0"))
        page = entries[start:start + args.page_size]
        out = []
        for e in page:
            t = {"type": "file", "oid": e["blobId"], "size": e["size"], "path": e["rfilename"]}
            if "lfs" in e:
                t["lfs"] = {"oid": e["lfs"]["sha256"], "size": e["lfs"]["size"], "pointerSize": 134}
            out.append(t)
        if start == 0:
            out.insert(0, {"type": "directory", "oid": "0" * 40, "size": 0, "path": "sub"})
        link = None
        if start + args.page_size < len(entries):
            host = self.headers.get("Host", "127.0.0.1")
            path = self.path.split("?", 1)[0]
            if path.startswith("http://"):
                path = "/" + path.split("/", 3)[3]
            link = '<http://%s%s?recursive=true&cursor=%d>; rel="next"' % (host, path, start + args.page_size)
        self.send_json(out, commit, link)

    def resolve(self, repo, name):
        snap, commit = snapshot(repo)
        full = os.path.join(snap, name)
        if not os.path.isfile(full):
            return self.send_plain(404, "Entry not found")
        d = describe(full, name)
        if "lfs" in d:
            self.send_response(302)
            self.send_header("Location", "/cdn/%s/%s" % (repo, name))
            self.send_header("X-Repo-Commit", commit)
            self.send_header("X-Linked-Etag", '"%s"' % d["lfs"]["sha256"])
            self.send_header("X-Linked-Size", str(d["size"]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if name == args.endless:
            return self.send_endless(body_of(full, name))
        self.send_body(body_of(full, name), d["blobId"], commit, cut=False)

    def serve(self, repo, name):
        snap, commit = snapshot(repo)
        full = os.path.join(snap, name)
        d = describe(full, name)
        self.send_body(body_of(full, name), d.get("lfs", {}).get("sha256", d["blobId"]), commit, cut=True,
                       key=(repo, name))

    def send_endless(self, data):
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        try:
            self.wfile.write(data)
            zeros = bytes(1 << 16)
            while True:
                self.wfile.write(zeros)
        except OSError:
            pass  # the client hung up

    def send_body(self, data, etag, commit, cut, key=None):
        if key is not None and key[1] == args.endless:
            return self.send_endless(data)
        start = 0
        rng = self.headers.get("Range")
        if rng and not args.no_range and rng.startswith("bytes="):
            start = int(rng[6:].split("-")[0])
            if start >= len(data):
                return self.send_plain(416, "range not satisfiable")
        self.send_response(206 if start else 200)
        self.send_header("ETag", '"%s"' % etag)
        self.send_header("X-Repo-Commit", commit)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(len(data) - start))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        payload = data[start:]
        with lock:
            do_cut = cut and args.cut_after > 0 and key not in cut_done
            if do_cut:
                cut_done.add(key)
        if do_cut:
            self.wfile.write(payload[:args.cut_after])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(payload)


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--log")
    p.add_argument("--cut-after", type=int, default=0)
    p.add_argument("--corrupt")
    p.add_argument("--no-range", action="store_true")
    p.add_argument("--endless")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--bare", action="store_true")
    p.add_argument("--page-size", type=int, default=1000)
    p.add_argument("--status", action="append", default=[])
    p.add_argument("--lie-size")
    p.add_argument("--no-sha", action="store_true")
    args = p.parse_args()
    for s in args.status:
        repo, code = s.rsplit("=", 1)
        refused[repo] = int(code)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
