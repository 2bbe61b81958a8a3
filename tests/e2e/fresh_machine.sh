#!/usr/bin/env bash
# The README's test command, run first in a fresh copy of the tree on a
# machine that has cmake and ninja but none of the libraries yet: pkg-config
# finds nothing until the install step has run. apt-get and dpkg-query are
# stubs here: dpkg-query finds no package until apt-get has "installed"
# them, which makes the host's pkg-config files visible in the
# PKG_CONFIG_LIBDIR the configure sees. The script must install before it
# configures; only its build step runs, and only one small program is built.
# Arguments (from CTest): hopkor's folder, bbsrec's folder, the build tree.
set -euo pipefail
src=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v git >/dev/null || fail "git is needed to copy the tree"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree as a fresh clone has it: every file git knows of, no build trees.
mkdir "$work/tree"
(cd "$src" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$work/tree")
[ ! -e "$work/tree/build" ] || fail "the copy has a build tree"

stub=$work/stub
mkdir -p "$stub/bin" "$stub/pkgconfig"
real_pc_path=$(pkg-config --variable pc_path pkg-config)
cat >"$stub/bin/dpkg-query" <<STUB
#!/usr/bin/env bash
[ -e "$stub/installed" ] || exit 1
exec /usr/bin/dpkg-query "\$@"
STUB
cat >"$stub/bin/apt-get" <<STUB
#!/usr/bin/env bash
echo "apt-get \$*" >>"$stub/apt.log"
[ "\$1" = install ] || exit 0
touch "$stub/installed"
IFS=: read -r -a dirs <<<"$real_pc_path"
for d in "\${dirs[@]}"; do
  [ -d "\$d" ] || continue
  for pc in "\$d"/*.pc; do [ -e "\$pc" ] && ln -sf "\$pc" "$stub/pkgconfig/"; done
done
exit 0
STUB
cat >"$stub/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
chmod +x "$stub/bin/"*

export PATH="$stub/bin:$PATH" PKG_CONFIG_LIBDIR="$stub/pkgconfig"
pkg-config --exists libtelnet && fail "the simulation is broken: libtelnet is found before the install"

cd "$work/tree"
if ! HOPGATE_TEST_STEPS=build TARGETS=bbsrec JOBS=2 scripts/test.sh >"$work/out.log" 2>&1; then
  tail -20 "$work/out.log" >&2
  fail "scripts/test.sh failed on a fresh machine"
fi
grep -q '^apt-get install' "$stub/apt.log" || fail "scripts/test.sh installed nothing"
[ -x build/tools/bbsrec/bbsrec ] || fail "nothing was built"
build/tools/bbsrec/bbsrec --version >/dev/null || fail "the program built does not run"
echo "PASS: the test command installs, configures and builds on a fresh machine"
