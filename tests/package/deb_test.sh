#!/usr/bin/env bash
# The Debian package of a build, installed into a root of its own with dpkg, run, and removed:
# the files land where Debian's tools look for them (the man page where man finds it, the
# completions where bash, zsh and fish load them), and removal leaves nothing behind. The
# machine's own dpkg database and /usr are never touched.
#   tests/package/deb_test.sh BUILD_DIR
# Exits 77 (skipped) without dpkg.
set -euo pipefail
build="$(cd "$1" && pwd)"
cd "$(dirname "$0")/../.."
for tool in dpkg dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

deb="$(scripts/package deb --from "$build" --out "$work/dist")"
[ -f "$deb" ] || fail "no package made"
[ "$(dpkg-deb -f "$deb" Package)" = varmo ] || fail "package name"
version="$(sed -n 's/^project(varmo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"

# A root of its own: an empty dpkg database, so that the package installs alone (libc6, its one
# dependency, is the machine's).
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
in_root() { dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless "$@"; }
in_root -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i"; }
[ "$(in_root -s varmo | sed -n 's/^Status: //p')" = "install ok installed" ] || fail "not installed"

for file in usr/bin/varmo usr/share/man/man1/varmo.1.gz usr/share/bash-completion/completions/varmo \
    usr/share/zsh/vendor-completions/_varmo usr/share/fish/vendor_completions.d/varmo.fish \
    usr/share/doc/varmo/examples/varmo-install.json; do
    [ -f "$root/$file" ] || fail "$file is not installed"
done
[ -d "$root/etc/varmo" ] || fail "/etc/varmo is not made"
"$root/usr/bin/varmo" --version | grep -q "^varmo $version " || fail "the installed varmo does not run"
# The installed varmo looks for its installation settings in /etc/varmo too (where the
# administrator puts them; a machine that has them already cannot show the search).
if [ ! -e /etc/varmo/varmo-install.json ]; then
    mkdir "$work/q"
    said="$(cd "$work/q" && env -u VARMO_INSTALL BROWSER=true "$root/usr/bin/varmo" quickstart 2>&1 || true)"
    case "$said" in *" and /etc/varmo/varmo-install.json (or set VARMO_INSTALL"*) ;;
    *) fail "the search for the installation settings skips /etc/varmo: $said" ;;
    esac
fi
if command -v man >/dev/null; then
    MANPAGER=cat MANWIDTH=80 man -l "$root/usr/share/man/man1/varmo.1.gz" 2>/dev/null | grep -q "varmo" ||
        fail "man cannot show the installed page"
fi
bash -c "source '$root/usr/share/bash-completion/completions/varmo' && complete -p varmo" >/dev/null ||
    fail "the bash completion does not load"

in_root -r varmo >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg -r"; }
[ ! -e "$root/usr/bin/varmo" ] || fail "dpkg -r left usr/bin/varmo"
[ ! -e "$root/usr/share/man/man1/varmo.1.gz" ] || fail "dpkg -r left the man page"
echo "ok: $(basename "$deb") installs, runs and is removed"
