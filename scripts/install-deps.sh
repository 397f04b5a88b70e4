#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run, and
# the one test photograph Debian ships only inside a larger package.
# Quick when everything is present: apt-get runs only for what is missing.
# Needs root, or sudo, only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config                        # the build (make among them)
  libgtest-dev libgmock-dev libbenchmark-dev              # tests and benchmarks
  clang libclang-rt-14-dev                                # the fuzzer
  libopencv-dev opencv-data python-matplotlib-data        # vision; cascades and a photograph for the tests
  libpoco-dev libv4l-dev                                  # threads; the camera
  libbox2d-dev                                            # the letters' physics
  libglfw3-dev libglew-dev libglu1-mesa-dev libx11-dev    # window and drawing
  libxrandr-dev                                           # included by GLFW's native-access header
  libfreetype-dev libfreeimage-dev fonts-baekmuk          # fonts and images; the installation's font
  xvfb xauth libgl1-mesa-dri                              # drawing tests without a display
  libdlib-dev libdlib-data                                # the face model tool: annotation of its photographs
)

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "install-deps: packages are missing and sudo is not installed; run this once as root" >&2
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "missing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# astronaut.png (NASA photograph, public domain) from python3-skimage, taken out
# of the package without installing it or its dependencies. The detector tests
# look for it here.
test_images="${XDG_CACHE_HOME:-$HOME/.cache}/face-installation/test-images"
if [[ ! -s "$test_images/astronaut.png" ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  if ! (cd "$work" && apt-get download -qq python3-skimage 2>/dev/null); then
    as_root apt-get update -qq
    (cd "$work" && apt-get download -qq python3-skimage)
  fi
  dpkg -x "$work"/python3-skimage_*.deb "$work/x"
  mkdir -p "$test_images"
  cp "$work/x/usr/lib/python3/dist-packages/skimage/data/astronaut.png" "$test_images/"
fi

# The face model tool's quick run (a test) needs the face mesh from npm and
# the two photographs above; libdlib-data, the annotator (about 60 MB to
# download), is only needed for that run and for training the model. Without
# npm (a minimal Debian has none) that one test is skipped.
if command -v npm >/dev/null; then
  "$(dirname "$0")/../tools/facetrain/fetch-material.sh" --quick >/dev/null
else
  echo "install-deps: npm is not installed: the face model tool's quick test will be skipped" >&2
fi
