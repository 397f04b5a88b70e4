# What scripts/install-deps.sh and tools/facetrain/fetch-material.sh share:
# root for apt, files taken out of Debian's packages, the tests' photograph.
# Sourced by them, not run.

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "${0##*/}: apt-get needs root here and sudo is not installed; run this once as root" >&2
    exit 1
  fi
}

# Downloads Debian package $1 into folder $2, without installing it, and
# unpacks it into $2/$1. The machine's package lists may lack it (a fresh
# system has none): they are then updated first.
unpack_package() {
  (cd "$2" && apt-get download -qq "$1" 2>/dev/null) ||
    { as_root apt-get update -qq && (cd "$2" && apt-get download -qq "$1"); } || return
  dpkg -x "$2/$1"_*.deb "$2/$1"
}

# The detector tests' photograph, skimage's astronaut (NASA, public domain),
# which Debian ships only inside python3-skimage.
test_image="${XDG_CACHE_HOME:-$HOME/.cache}/face-installation/test-images/astronaut.png"

# Takes it out of the package into the user's cache unless it is there.
fetch_test_image() (
  [[ -s "$test_image" ]] && exit 0
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  unpack_package python3-skimage "$work"
  mkdir -p "${test_image%/*}"
  cp "$work/python3-skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png" "$test_image"
)
