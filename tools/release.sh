#!/usr/bin/env bash
# Makes a release: builds the shell with release settings, assembles
# Larkspire.AppDir, packs it as a gzip tar whose single top-level folder is the
# AppDir, signs the package with minisign ("version:V" in the trusted comment, so
# that a feed cannot pass an older signed release off as a newer one), and writes
# the feed manifest for it.
#
#   tools/release.sh --version V --base-url URL [--key SECRET_KEY_FILE] [--out DIR]
#                    [--notes TEXT] [--portal-origin ORIGIN] [--insecure-transport]
#                    [--public-key FILE] [--release-date YYYY-MM-DD] [--build-dir DIR]
#                    [--allow-dirty]
#
# --key (or LARKSPIRE_SIGNING_KEY) names the minisign secret key file; it is never
# kept in the repository. minisign asks for its password when it has one.
# --base-url is where the package will be served; the manifest's URL is
# BASE-URL/<package file name>. --public-key is the minisign public key file (or
# its base64, as config/updater-pubkey.b64 holds it) that the build trusts; by
# default the repository's release key. --portal-origin and --insecure-transport
# are the build settings of the same names (loopback test releases); without them
# the release has the default origin and refuses plain http, whatever an earlier
# release in the same build folder had. --release-date (default: today, UTC) goes
# into the metainfo.
# Before signing, the assembled AppDir's shell runs its --self-check: the release
# stops unless it reports the version, portal origin, update endpoint and key id
# asked for, and an AppDir it can update.
# Writes to DIR (default build/releases/V): the package, its .minisig, and the
# manifest linux-ARCH.json.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

version="" base_url="" key="${LARKSPIRE_SIGNING_KEY:-}" out="" notes="" portal_origin="" insecure=OFF
public_key="" build_dir="" allow_dirty=0 release_date=""
while (($#)); do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --portal-origin) portal_origin=$2; shift 2 ;;
    --insecure-transport) insecure=ON; shift ;;
    --public-key) public_key=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --release-date) release_date=$2; shift 2 ;;
    --allow-dirty) allow_dirty=1; shift ;;
    *) echo "release.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [[ -z "$version" || -z "$base_url" ]]; then
  sed -n '2,27p' "$0" >&2
  exit 2
fi
if [[ ! "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)([-+][0-9A-Za-z.+-]+)?$ ]]; then
  echo "release.sh: '$version' is not a semantic version" >&2; exit 2
fi
if [[ -z "$key" || ! -f "$key" ]]; then
  echo "release.sh: the minisign secret key file is missing: pass --key FILE or set LARKSPIRE_SIGNING_KEY" >&2; exit 2
fi
if ((!allow_dirty)) && [[ -d "$repo/.git" ]] && [[ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]]; then
  echo "release.sh: the checkout has uncommitted changes (commit them, or pass --allow-dirty)" >&2; exit 2
fi

"$repo/tools/install-deps.sh" release
command -v minisign >/dev/null || { echo "release.sh: minisign is not installed (apt-get install minisign)" >&2; exit 1; }

# shellcheck source=tools/release-build.sh
source "$repo/tools/release-build.sh"
arch=$(uname -m)
release_prepare

echo "== Assembling Larkspire.AppDir"
appdir="$work/Larkspire.AppDir"
app_id=ru.larkspire.larkspire.portal
cmake --install "$build_dir" --prefix "$appdir/usr" >/dev/null
# The service file names the install prefix, which an AppDir does not keep: its installer (and
# the shell, after an update) writes one that starts the installed AppRun.
rm -r -- "$appdir/usr/share/dbus-1"
install -m 0755 "$repo/packaging/appdir/AppRun" "$appdir/AppRun"
sed 's|^Exec=larkspire-portal|Exec=AppRun|' "$repo/packaging/$app_id.desktop" >"$appdir/$app_id.desktop"
cp "$repo/packaging/icons/$app_id-256.png" "$appdir/$app_id.png"
ln -s "$app_id.png" "$appdir/.DirIcon"
for tool in larkspire-portal larkspire-system-install; do
  [[ -x "$appdir/usr/bin/$tool" ]] || { echo "release.sh: $tool is missing from the AppDir" >&2; exit 1; }
done
release_validate_metadata "$appdir/$app_id.desktop" "$appdir/usr/share/metainfo/$app_id.metainfo.xml"
release_self_check "$appdir/AppRun" "$version" "$portal_origin" "$insecure" "$work/pubkey.b64" "appdir $appdir"

package_name="Larkspire-$version-linux-$arch.AppDir.tar.gz"
package="$out/$package_name"
echo "== Packing $package"
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$work" -czf "$package" Larkspire.AppDir

echo "== Signing"
rm -f "$package.minisig"
minisign -S -s "$key" -m "$package" -x "$package.minisig" \
  -t "timestamp:$(date +%s)	file:$package_name	version:$version"

manifest="$out/linux-$arch.json"
python3 - "$manifest" "$version" "$notes" "$base_url/$package_name" "$package.minisig" "linux-$arch" <<'PY'
import base64, datetime, json, sys
manifest, version, notes, url, signature_file, platform = sys.argv[1:]
with open(signature_file, "rb") as f:
    signature = base64.b64encode(f.read()).decode("ascii")
document = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
    "platforms": {platform + "-app": {"url": url, "signature": signature}},
}
with open(manifest, "w", encoding="utf-8") as f:
    json.dump(document, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
echo "== Release $version"
echo "package:  $package"
echo "manifest: $manifest (serve it as /downloads/apps/updates/linux-$arch.json on the portal)"
