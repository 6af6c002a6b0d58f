#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the shell need.
# Usage: tools/install-deps.sh [build|release|test|bench]
#   release: also what making a release or a Debian package needs (signing, validators,
#   dpkg-shlibdeps, lintian); test: all of that and the desktop test peers; bench: all of
#   that and the browser the shell benchmark measures against.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libicu-dev nlohmann-json3-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev brotli
  hunspell-ru hunspell-en-us
)
release_packages=(
  minisign appstream desktop-file-utils dpkg-dev lintian
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev clang
  minisign openssl xvfb xauth openbox xdotool wmctrl x11-utils faketime
  dbus dbus-x11 python3 python3-dbusmock python3-gi python3-dbus xclip locales poppler-utils
  at-spi2-core gir1.2-atspi-2.0
  glib-networking gsettings-desktop-schemas python3-cryptography iproute2 util-linux
  dunst xfce4-panel xfconf x11-apps sway
)
bench_packages=(
  chromium
)

wanted=("${build_packages[@]}")
case "${1:-build}" in
  build) ;;
  release) wanted+=("${release_packages[@]}") ;;
  test) wanted+=("${release_packages[@]}" "${test_packages[@]}") ;;
  bench) wanted+=("${release_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 [build|release|test|bench]" >&2; exit 2 ;;
esac

# The end-to-end tests check the shell's dialogs under a Russian locale.
ensure_russian_locale() {
  [[ "${1:-build}" == test || "${1:-build}" == bench ]] || return 0
  locale -a 2>/dev/null | grep -i '^ru_RU\.utf-\?8$' >/dev/null && return 0
  if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
    echo "error: the ru_RU.UTF-8 locale is missing; as root: sed -i 's/^# *ru_RU.UTF-8/ru_RU.UTF-8/' /etc/locale.gen && locale-gen" >&2
    exit 1
  fi
  local run=()
  [[ $(id -u) -eq 0 ]] || run=(sudo)
  echo "Generating the ru_RU.UTF-8 locale" >&2
  "${run[@]}" sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  "${run[@]}" locale-gen >/dev/null
}

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]} == 0)); then
  ensure_russian_locale "${1:-build}"
  exit 0
fi

echo "Installing missing Debian packages: ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "error: these Debian packages are missing and this user cannot install them: ${missing[*]}" >&2
  echo "       run as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# A build host runs other package jobs: wait for their lock instead of failing at once.
lock_wait=(-o "DPkg::Lock::Timeout=${LARKSPIRE_APT_LOCK_TIMEOUT:-900}")
if ! "${sudo[@]}" apt-get "${lock_wait[@]}" update -qq ||
   ! "${sudo[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"; then
  echo "error: could not install these Debian packages: ${missing[*]}" >&2
  exit 1
fi
ensure_russian_locale "${1:-build}"
