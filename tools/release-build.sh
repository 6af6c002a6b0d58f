# Shared by tools/release.sh and tools/package-deb.sh (sourced, not run): the release
# build of the shell and the self-check of what was built.
#
# A release build is fully determined by its arguments: the build folder is configured
# afresh (--fresh: no setting survives from an earlier release in the same folder, such
# as a loopback test release), every setting is passed, defaults included, and the
# public key is copied into the build folder so that the cache never names a file that
# is gone afterwards. Objects whose compile commands did not change are not rebuilt.

# The default portal origin, read from the one place it is set.
release_default_origin() {
  sed -n 's/^set(LARKSPIRE_PORTAL_ORIGIN "\([^"]*\)".*/\1/p' "$repo/CMakeLists.txt"
}

# release_pubkey_b64 FILE OUT: OUT gets the base64 of the minisign public key file, as the
# build takes it; FILE is either a .pub file or that base64 already.
release_pubkey_b64() {
  if [[ $(head -c 17 "$1") == "untrusted comment" ]]; then
    base64 -w0 "$1" >"$2"
  else
    tr -d '\n' <"$1" >"$2"
  fi
}

# release_key_id B64_FILE: the key id as minisign and the shell's self-check print it.
release_key_id() {
  python3 - "$1" <<'PY'
import base64, struct, sys
text = base64.b64decode(open(sys.argv[1]).read().strip()).decode()
key = base64.b64decode(text.splitlines()[1].strip())
if len(key) != 42 or key[:2] != b"Ed":
    sys.exit("not a minisign public key")
print("%016X" % struct.unpack("<Q", key[2:10]))
PY
}

# release_prepare: the steps both release scripts start with. Fills in the defaults of
# out, build_dir, portal_origin, public_key and release_date, makes the output folder and
# a working folder `work` (removed on exit) holding the public key as pubkey.b64, and
# builds the shell and the privileged installer.
release_prepare() {
  out=${out:-$repo/build/releases/$version}
  build_dir=${build_dir:-$repo/build/release-package}
  portal_origin=${portal_origin:-$(release_default_origin)}
  public_key=${public_key:-$repo/config/updater-pubkey.b64}
  release_date=${release_date:-$(date -u +%F)}
  mkdir -p "$out"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  release_pubkey_b64 "$public_key" "$work/pubkey.b64"
  release_build "$build_dir" "$version" "$release_date" "$portal_origin" "$insecure" "$public_key" \
    larkspire-portal larkspire-system-install
}

# release_build BUILD_DIR VERSION DATE ORIGIN INSECURE(ON|OFF) PUBKEY_FILE TARGET...
release_build() {
  local build_dir=$1 version=$2 date=$3 origin=$4 insecure=$5 pubkey=$6
  shift 6
  mkdir -p "$build_dir"
  release_pubkey_b64 "$pubkey" "$build_dir/release-pubkey.b64"
  echo "== Building $version in $build_dir (portal origin $origin, insecure transport $insecure)"
  cmake --fresh -S "$repo" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BUILD_SHELL=ON -DLARKSPIRE_BUILD_TESTS=OFF \
    -DLARKSPIRE_SANITIZE=OFF -DLARKSPIRE_FUZZ=OFF \
    -DLARKSPIRE_VERSION="$version" -DLARKSPIRE_RELEASE_DATE="$date" \
    -DLARKSPIRE_PORTAL_ORIGIN="$origin" -DLARKSPIRE_UPDATER_INSECURE_TRANSPORT="$insecure" \
    -DLARKSPIRE_UPDATER_PUBKEY_FILE="$build_dir/release-pubkey.b64" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" --target "$@"
}

# release_self_check SHELL VERSION ORIGIN INSECURE PUBKEY_B64 INSTALLATION: runs the
# built shell's --self-check and stops (exit 1) unless it starts, can update as
# INSTALLATION says ("appdir PATH" or "package PREFIX …") and reports exactly the
# settings that were asked for.
release_self_check() {
  local shell=$1 version=$2 origin=${3%/} insecure=$4 pubkey_b64=$5 installation=$6
  local report status=0
  report=$(env -u LARKSPIRE_PORTAL_URL "$shell" --self-check 2>&1) || status=$?
  local expected_insecure=refused
  [[ "$insecure" == ON ]] && expected_insecure=allowed
  local -A want=(
    [version]=$version
    [portal origin]=$origin
    [update endpoint]="$origin/downloads/apps/updates/{{target}}-{{arch}}.json"
    [public key id]=$(release_key_id "$pubkey_b64")
    [insecure transport]=$expected_insecure
    [installation]=$installation
  )
  local name got differences=()
  for name in "${!want[@]}"; do
    got=$(printf '%s\n' "$report" | sed -n "s/^$name: //p")
    if [[ "$name" == installation ]]; then
      [[ "$got" == "${want[$name]}"* ]] || differences+=("$name: built '$got', asked '${want[$name]}'")
    elif [[ "$got" != "${want[$name]}" ]]; then
      differences+=("$name: built '$got', asked '${want[$name]}'")
    fi
  done
  if ((status != 0 || ${#differences[@]} > 0)); then
    echo "release: the self-check of $shell refuses this build; nothing was signed or packed:" >&2
    printf '%s\n' "$report" | sed 's/^/  | /' >&2
    ((status == 0)) || echo "  the shell's self-check exited with status $status" >&2
    printf '  %s\n' "${differences[@]}" >&2
    exit 1
  fi
  echo "== Self-check passed: $version, $origin, key $(release_key_id "$pubkey_b64")"
}

# release_validate_metadata DESKTOP_ENTRY METAINFO: the validators that software centres
# and menus apply.
release_validate_metadata() {
  local missing=()
  command -v desktop-file-validate >/dev/null || missing+=(desktop-file-utils)
  command -v appstreamcli >/dev/null || missing+=(appstream)
  if ((${#missing[@]})); then
    echo "release: cannot validate the desktop entry and metainfo: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  desktop-file-validate "$1" || { echo "release: desktop-file-validate rejects $1" >&2; exit 1; }
  appstreamcli validate --no-net "$2" >/dev/null ||
    { appstreamcli validate --no-net "$2" >&2; echo "release: appstreamcli rejects $2" >&2; exit 1; }
}
