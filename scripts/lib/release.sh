# What installing and packaging share: the application's identity, the folders it is installed
# in, and the layout of one version (the update package's top folder holds the same).
# Sourced by scripts/install, scripts/uninstall and scripts/package from the top of the tree.

# The identifier names the install folder; it is read from the program's own source, so the two
# can never disagree.
app_identifier=$(sed -n 's/.*kAppIdentifier = "\([^"]*\)";.*/\1/p' shell/src/core/app_identity.h)
[[ -n "$app_identifier" ]] || { echo "the application identifier is not in shell/src/core/app_identity.h" >&2; exit 1; }

# The user's data folder, by the XDG rules the updater follows: a relative value counts as unset.
data_home=${XDG_DATA_HOME:-}
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"
install_dir="$data_home/$app_identifier"
launcher="$HOME/.local/bin/scrivlet"

# The version a build folder was configured with.
build_version() {
  local cache="$1/CMakeCache.txt"
  [[ -f "$cache" ]] || { echo "$1 is not a configured build folder (no CMakeCache.txt)" >&2; return 1; }
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache"
}

# Lays out the version built in BUILD into the folder TARGET (created):
#   qor_shell, binaries/osprine-adapter, adapters/ (the Claude bridge scripts), icons/<N>x<N>.png
# which is where the program looks for each of them beside itself.
stage_version() {
  local build="$1" target="$2"
  local program="$build/shell/qor_shell"
  [[ -x "$program" ]] || { echo "$program is not built yet" >&2; return 1; }
  [[ -f "$build/shell/icons/256x256.png" ]] || { echo "$build/shell/icons is not drawn yet" >&2; return 1; }
  mkdir -p "$target/binaries" "$target/adapters" "$target/icons"
  cp "$program" "$target/qor_shell"
  if [[ -x "$build/shell/binaries/osprine-adapter" ]]; then
    cp "$build/shell/binaries/osprine-adapter" "$target/binaries/"
  fi
  cp shell/adapters/*.mjs "$target/adapters/"
  cp "$build"/shell/icons/*.png "$target/icons/"
}
