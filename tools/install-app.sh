#!/usr/bin/env bash
# Installs a release of the shell as an AppDir, the way users get it, and registers
# its desktop entry and icons; or removes it again.
#
#   tools/install-app.sh PACKAGE.tar.gz | Larkspire.AppDir      for this user
#   tools/install-app.sh --system PACKAGE.tar.gz | Larkspire.AppDir   for all users (root)
#   tools/install-app.sh [--system] --uninstall
#
# For this user the AppDir goes to ~/.local/opt/Larkspire.AppDir, where the shell
# can update itself without privileges; the desktop entry and icons go to the
# user's XDG data folder. For all users it goes to /opt/Larkspire.AppDir with the
# entry in /usr/local/share/applications; updates then ask for an administrator's
# password (pkexec).
set -euo pipefail

app_id=ru.larkspire.larkspire.portal
system=0 uninstall=0 source=""
while (($#)); do
  case "$1" in
    --system) system=1; shift ;;
    --uninstall) uninstall=1; shift ;;
    -*) echo "install-app.sh: unknown option: $1" >&2; exit 2 ;;
    *) source=$1; shift ;;
  esac
done
if ((system)); then
  opt=/opt
  data=/usr/local/share
else
  opt="$HOME/.local/opt"
  data="${XDG_DATA_HOME:-$HOME/.local/share}"
fi
target="$opt/Larkspire.AppDir"
entry="$data/applications/$app_id.desktop"
service="$data/dbus-1/services/$app_id.service"
icon_sizes=(32 128 256)

refresh_caches() {
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$data/applications" 2>/dev/null || true
  command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
}

if ((uninstall)); then
  rm -rf -- "$target" "$entry" "$service"
  # Every size: the shell copies the icons of a later release too, whatever sizes it has.
  rm -f -- "$data"/icons/hicolor/*/apps/"$app_id".png "$data"/icons/hicolor/*/apps/"$app_id".svg
  refresh_caches
  echo "removed $target"
  exit 0
fi
if [[ -z "$source" ]]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi

mkdir -p "$opt"
# Unpack next to the target, so that the final step is a rename on one file system.
staging=$(mktemp -d "$opt/.larkspire-install-XXXXXX")
trap 'rm -rf -- "$staging"' EXIT
if [[ -d "$source" ]]; then
  cp -a -- "$source" "$staging/Larkspire.AppDir"
else
  mkdir "$staging/Larkspire.AppDir"
  tar -xzf "$source" -C "$staging/Larkspire.AppDir" --strip-components=1 --no-same-owner --no-same-permissions
fi
new="$staging/Larkspire.AppDir"
[[ -x "$new/AppRun" && -x "$new/usr/bin/larkspire-portal" ]] || {
  echo "install-app.sh: $source does not hold a Larkspire AppDir (AppRun, usr/bin/larkspire-portal)" >&2; exit 1; }
chmod 0755 "$new"
# An installation for all users is root's alone: its privileged installer refuses anything else.
((system)) && chown -hR 0:0 "$new"
if [[ -e "$target" ]]; then
  mv -- "$target" "$staging/previous"
fi
mv -- "$new" "$target"

mkdir -p "$data/applications"
# Exec quoted as the desktop entry format wants it (the path may hold spaces).
# Inside the quotes " ` $ and \ take a backslash, and the value's own escaping doubles it.
exec_path=$(printf '%s' "$target/AppRun" | sed 's/[\\"`$]/\\&/g; s/\\/\\\\/g')
# Every Exec (the main one and the actions') starts AppRun with the AppDir's arguments;
# the shell keeps this program when it brings the entry up to date after an update.
EXEC_PROGRAM="\"$exec_path\"" awk '
  /^TryExec=/ { next }
  /^Exec=/ { rest = substr($0, 6); sub(/^[^ ]*/, "", rest); print "Exec=" ENVIRON["EXEC_PROGRAM"] rest; next }
  { print }' "$target/$app_id.desktop" >"$entry.tmp"
mv -- "$entry.tmp" "$entry"
# The entry is DBusActivatable: the bus starts AppRun for the application id (single quotes
# keep the path one word; a quote in it becomes '\'').
mkdir -p "$data/dbus-1/services"
printf '[D-BUS Service]\nName=%s\nExec=%s --gapplication-service\n' "$app_id" \
  "'$(printf '%s' "$target/AppRun" | sed "s/'/'\\\\''/g")'" >"$service.tmp"
mv -- "$service.tmp" "$service"
for size in "${icon_sizes[@]}"; do
  icon="$target/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [[ -f "$icon" ]] && install -D -m 0644 "$icon" "$data/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
[[ -f "$target/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ]] &&
  install -D -m 0644 "$target/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
    "$data/icons/hicolor/scalable/apps/$app_id.svg"
refresh_caches
echo "installed $target"
echo "desktop entry: $entry"
