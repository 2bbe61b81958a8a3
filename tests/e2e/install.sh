#!/usr/bin/env bash
# What a sysop installs: `cmake --install` into a DESTDIR puts every program,
# manual page and example in place, the installed programs answer
# --version, every page renders with man -l without a warning and names
# every option and environment variable of its program's --help, and
# (where dpkg-deb is) the Debian package that cpack builds holds the same
# files, with programs that run.
# Arguments (from CTest): hopkor's folder, bbsrec's folder, the build tree.
set -euo pipefail
build=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export LC_ALL=C.UTF-8 MANWIDTH=80

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" || fail "install: $(cat "$work/install.log")"
programs="hopkor hopqz hopgate-attach bbsrec hopgate-demo"
pages="hopkor hopqz hopgate-attach bbsrec"
files="usr/share/doc/hopgate/README.md usr/share/doc/hopgate/examples/systemd/hopgate-node.socket
usr/share/doc/hopgate/examples/systemd/hopgate-node@.service usr/share/doc/hopgate/examples/inetd.conf
usr/share/doc/hopgate/examples/hopgate-nodes.sh usr/share/doc/hopgate/examples/ssh-door.sh"

# versions DIR: every program under DIR/usr/bin answers --version.
versions() {
  for p in $programs; do
    [ -x "$1/usr/bin/$p" ] || fail "$1: no usr/bin/$p"
    v=$("$1/usr/bin/$p" --version) || fail "$p --version failed"
    case "$v" in "$p "*) ;; *) fail "$p --version says \"$v\"" ;; esac
  done
}
versions "$root"
for f in $files; do [ -f "$root/$f" ] || fail "no $f installed"; done

command -v man >/dev/null || fail "man -l needs man-db (scripts/setup.sh --for test installs it)"
for page in $pages; do
  file=$root/usr/share/man/man1/$page.1
  [ -f "$file" ] || fail "no manual page $page(1)"
  man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err" || fail "man -l $page.1 failed: $(cat "$work/$page.err")"
  [ ! -s "$work/$page.err" ] || fail "man -l $page.1 warns: $(cat "$work/$page.err")"
  grep -q "^NAME" "$work/$page.txt" || fail "$page(1) has no NAME"
done
# The host options' page lists what the program's own table gives.
for p in hopkor hopqz; do
  for word in $("$root/usr/bin/$p" --help | grep -oE -- '--[a-z-]+|HOPGATE_[A-Z_]+' | sort -u); do
    grep -qF -- "$word" "$work/$p.txt" || fail "$p(1) does not name $word"
  done
  for section in SYNOPSIS "DOOR PARAMETERS" OPTIONS ENVIRONMENT "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section" "$work/$p.txt" || fail "$p(1) has no $section"
  done
done

if ! command -v dpkg-deb >/dev/null || ! command -v cpack >/dev/null; then
  echo "the package: skipped (no dpkg-deb or cpack here)"
  exit 0
fi
(cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/pkg/hopgate_*.deb)
dpkg-deb -c "$deb" >"$work/contents" || fail "dpkg-deb -c failed"
for f in $(for p in $programs; do echo "usr/bin/$p"; done) $(for p in $pages; do echo "usr/share/man/man1/$p.1"; done) $files; do
  grep -qE " \./$f\$" "$work/contents" || fail "the package lacks $f:
$(cat "$work/contents")"
done
[ "$(dpkg-deb -f "$deb" Package)" = hopgate ] || fail "the package is not named hopgate"
dpkg-deb -x "$deb" "$work/unpacked"
versions "$work/unpacked"
echo ok
