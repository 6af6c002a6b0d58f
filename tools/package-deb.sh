#!/usr/bin/env bash
# Builds a Debian package of the shell, larkspire_VERSION_amd64.deb, for administrators
# who deploy the client with the package manager.
#
#   tools/package-deb.sh --version V [--out DIR] [--portal-origin ORIGIN]
#                        [--insecure-transport] [--public-key FILE]
#                        [--release-date YYYY-MM-DD] [--build-dir DIR] [--allow-dirty]
#
# The same release build as tools/release.sh (same default build folder, every setting
# passed), installed under /usr: the shell in /usr/bin, the desktop entry, icons and
# metainfo in /usr/share. An installation from the package does not update itself (the
# package manager does): the package carries /usr/share/larkspire/package-managed, and
# the shell then says so in one log line instead of checking a feed. Dependencies: what
# dpkg-shlibdeps finds, plus the libraries the shell opens at run time (libcurl,
# libarchive, ICU); the hunspell dictionaries are recommended. The package must pass the
# shell's self-check, the desktop entry and metainfo validators, and lintian without
# errors. Writes DIR/larkspire_V_ARCH.deb (default DIR: build/releases/V).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

version="" out="" portal_origin="" insecure=OFF public_key="" build_dir="" allow_dirty=0 release_date=""
while (($#)); do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --portal-origin) portal_origin=$2; shift 2 ;;
    --insecure-transport) insecure=ON; shift ;;
    --public-key) public_key=$2; shift 2 ;;
    --release-date) release_date=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --allow-dirty) allow_dirty=1; shift ;;
    *) echo "package-deb.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [[ -z "$version" ]]; then
  sed -n '2,17p' "$0" >&2
  exit 2
fi
if [[ ! "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)([-+][0-9A-Za-z.+-]+)?$ ]]; then
  echo "package-deb.sh: '$version' is not a semantic version" >&2; exit 2
fi
if ((!allow_dirty)) && [[ -d "$repo/.git" ]] && [[ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]]; then
  echo "package-deb.sh: the checkout has uncommitted changes (commit them, or pass --allow-dirty)" >&2; exit 2
fi
"$repo/tools/install-deps.sh" release
for tool in dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "package-deb.sh: $tool is missing (apt-get install dpkg-dev lintian)" >&2; exit 1; }
done

# shellcheck source=tools/release-build.sh
source "$repo/tools/release-build.sh"
arch=$(dpkg --print-architecture)
# Debian orders 1.0~rc1 before 1.0, as semantic versions order 1.0-rc1.
deb_version=${version/-/\~}
package=larkspire
release_prepare
# Every date in the package is the release's, whatever the build host's clock says:
# dpkg-deb clamps the files' times to it.
SOURCE_DATE_EPOCH=$(date -u -d "$release_date 00:00:00" +%s)
export SOURCE_DATE_EPOCH

echo "== Assembling the package tree"
root="$work/root"
app_id=ru.larkspire.larkspire.portal
# Installed for /usr into the package tree: files that name the prefix (the D-Bus service) name /usr.
DESTDIR="$root" cmake --install "$build_dir" --prefix /usr >/dev/null
# The privileged installer only serves the AppDir's own update.
rm -f "$root/usr/bin/larkspire-system-install"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/larkspire-portal"
mkdir -p "$root/usr/share/larkspire" "$root/usr/share/doc/$package" "$root/usr/share/man/man1"
gzip -9n <"$repo/packaging/larkspire-portal.1" >"$root/usr/share/man/man1/larkspire-portal.1.gz"
printf 'This installation belongs to the %s package: the package manager updates it.\n' "$package" \
  >"$root/usr/share/larkspire/package-managed"
cat >"$root/usr/share/doc/$package/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Larkspire desktop client
Source: https://portal.larkspire.ru

Files: *
Copyright: $(date -u -d "$release_date" +%Y) Larkspire
License: proprietary
 The Larkspire desktop client is proprietary software of Larkspire, for the
 clients of the Larkspire portal.
COPYRIGHT
{
  printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n' "$package" "$deb_version" "$version"
  printf ' -- Larkspire <support@larkspire.ru>  %s\n' "$(date -u -R -d "$release_date")"
} | gzip -9n >"$root/usr/share/doc/$package/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/larkspire-portal"

release_validate_metadata "$root/usr/share/applications/$app_id.desktop" "$root/usr/share/metainfo/$app_id.metainfo.xml"
release_self_check "$root/usr/bin/larkspire-portal" "$version" "$portal_origin" "$insecure" "$work/pubkey.b64" \
  "package $root/usr"

echo "== Dependencies"
# dpkg-shlibdeps reads debian/control of a source package; a minimal one is enough.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O -e"$root/usr/bin/larkspire-portal" 2>"$work/shlibdeps.log" |
         sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; exit 1; }
# The libraries the shell opens with dlopen on first use, which dpkg-shlibdeps cannot see.
icu_major=$(pkg-config --modversion icu-uc | cut -d. -f1)
runtime=()
for soname in libcurl.so.4 libarchive.so.13 "libicuuc.so.$icu_major"; do
  # awk reads to the end: stopping early would kill the writer with SIGPIPE under pipefail.
  path=$(ldconfig -p | awk -v name="$soname" '!found && $1 == name && /x86-64/ { print $NF; found = 1 }')
  owner=$( [[ -n "$path" ]] && dpkg -S "$(readlink -f "$path")" 2>/dev/null | awk -F: 'NR == 1 { print $1 }' ) || true
  [[ -n "$owner" ]] || { echo "package-deb.sh: no installed package provides $soname" >&2; exit 1; }
  runtime+=("$owner")
done
depends="$shlibs, $(IFS=,; echo "${runtime[*]}" | sed 's/,/, /g')"
echo "Depends: $depends"

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $deb_version
Architecture: $arch
Maintainer: Larkspire <support@larkspire.ru>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: hunspell-ru, hunspell-en-us
Section: net
Priority: optional
Homepage: https://portal.larkspire.ru
Description: desktop client of the Larkspire client portal
 The Larkspire client portal in its own window, with native notifications,
 an unread badge on the launcher and outside links opened in the user's
 browser or mail program. The package manager updates this installation.
CONTROL

deb="$out/${package}_${deb_version}_$arch.deb"
echo "== Building $deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

echo "== lintian"
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  rm -f "$deb"
  echo "package-deb.sh: lintian reports errors; no package was written" >&2
  exit 1
fi
cat "$work/lintian.log"
echo "lintian: no errors"
echo "package: $deb"
