#!/usr/bin/env python3
"""Writes the lists of functions HOPKOR and HOPQZ run on the usual paths (a
restore run, prompt runs on an inherited socket answered with each answer),
for the linker to lay out together at the front of the program text: a run
then maps a few pages of text instead of dozens spread over the binary, so
it starts, ends and waits with less memory.

  scripts/hot_text.py BUILD_DIR OUT_DIR

Runs the built programs under valgrind's callgrind on the demo's sample BBS
and writes OUT_DIR/hopkor.txt and OUT_DIR/hopqz.txt (cmake/hot_text/): each
program's functions in the order of its scenarios below (the restore run
first), each once, mangled, one per line. Every name of a list is one the
program has, so the linker's warnings name only what went stale.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

LOGON = r"C:\BBS\WELCOME.BBS"
TEMP = r"C:\BBS\WELCOME.TMP"
KINDS = {
    "hopkor": {"bbs": "korven", "env": ("KORVEN", r"C:\KORVEN")},
    "hopqz": {"bbs": "qz", "env": ("SYSTEM", r"C:\QZ")},
}
# (program, selector, answer bytes or None for a restore run)
SCENARIOS = [
    ("hopkor", "B", None),
    ("hopqz", "B", None),
    ("hopkor", "4", b"y"),
    ("hopkor", "B", None),  # renames back what the "y" hid
    ("hopqz", "4", b"y\r"),
    ("hopqz", "B", None),
    ("hopkor", "1", b"n"),
    ("hopqz", "1", b"n\r"),
]
for design in "2", "3", "5", "R":
    SCENARIOS.append(("hopkor", design, b"n"))
    SCENARIOS.append(("hopqz", design, b"n\r"))


def callgrind(build, kind, selector, answer, bbs, out):
    """Runs one scenario; returns the functions it ran, first run first."""
    prog = os.path.join(build, "apps", kind, kind)
    env = dict(os.environ)
    env[KINDS[kind]["env"][0]] = KINDS[kind]["env"][1]
    args = ["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out,
            prog, "--com", "1=fd:3", "1", selector, LOGON, TEMP]
    log = open(out + ".log", "w")
    door, caller = socket.socketpair()
    # The door's end of the socket becomes its fd 3, as a BBS hands it over.
    fd = door.fileno()
    shell = ["sh", "-c", 'exec 3<&%d %d<&-; exec "$@"' % (fd, fd), "sh"]
    p = subprocess.Popen(shell + args, cwd=bbs, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=log, pass_fds=(fd,))
    door.close()
    if answer is not None:
        got = b""
        # The prompt is out when nothing more comes for a while.
        while True:
            try:
                caller.settimeout(3 if got else 60)
                chunk = caller.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            got += chunk
        caller.sendall(answer)
        caller.settimeout(60)
        try:
            while caller.recv(65536):
                pass
        except (socket.timeout, ConnectionResetError):
            pass
    code = p.wait(timeout=120)
    caller.close()
    names = {}
    order = []
    for line in open(out, encoding="latin-1"):
        m = re.match(r"^c?fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        ident, name = m.group(1), m.group(2)
        if name:
            # callgrind marks a recursion level with 'N.
            names[ident] = re.sub(r"'\d+$", "", name)
        if line.startswith("fn=") and ident in names and names[ident] not in order:
            order.append(names[ident])
    return code, order


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, out_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
    demo = os.path.join(build, "tools", "demo", "hopgate-demo")
    work = tempfile.mkdtemp(prefix="hopgate-hot-")
    try:
        templates = {}
        for kind, k in KINDS.items():
            t = os.path.join(work, "template-" + kind)
            subprocess.run([demo, "--bbs", k["bbs"], "--keep", t, "--setup-only", "--listen", "2323"],
                           check=True, stdout=subprocess.DEVNULL)
            templates[kind] = t
        seen = {kind: set() for kind in KINDS}
        lines = {kind: [] for kind in KINDS}
        bbs_of = {}
        for i, (kind, selector, answer) in enumerate(SCENARIOS):
            # A restore run after a "y" run finds the file to rename back.
            bbs = bbs_of.get(kind)
            if bbs is None or answer is not None:
                bbs = os.path.join(work, "bbs%d" % i)
                shutil.copytree(templates[kind], bbs)
                bbs_of[kind] = bbs
            code, order = callgrind(build, kind, selector, answer, bbs, os.path.join(work, "cg%d" % i))
            print("hot_text: %s %s: exit %d, %d functions" % (kind, selector, code, len(order)), file=sys.stderr)
            for name in order:
                # Addresses without a symbol and the start file's own entry.
                if name.startswith("0x") or name.startswith("(") or name in seen[kind]:
                    continue
                seen[kind].add(name)
                lines[kind].append(name)
        os.makedirs(out_dir, exist_ok=True)
        for kind in KINDS:
            out_file = os.path.join(out_dir, kind + ".txt")
            with open(out_file, "w") as f:
                f.write("".join(n + "\n" for n in lines[kind]))
            print("hot_text: %d functions in %s" % (len(lines[kind]), out_file), file=sys.stderr)
    finally:
        # HOT_TEXT_KEEP=1 keeps the scratch folder (profiles, the doors' stderr).
        if os.environ.get("HOT_TEXT_KEEP"):
            print("hot_text: kept " + work, file=sys.stderr)
        else:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
