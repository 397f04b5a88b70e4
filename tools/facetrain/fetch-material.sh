#!/usr/bin/env bash
# Fetches the material the face model is trained from into the user's cache
# folder (never into the repository) and prints that folder.
#   fetch-material.sh          everything: about 300 megabytes of downloads
#   fetch-material.sh --quick  only the face mesh and two photographs (the CI run)
# Debian packages are downloaded and unpacked, not installed; the one npm
# package is packed, not installed, and needs npm. Matplotlib's photograph is
# read where python-matplotlib-data ("scripts/install-deps.sh test") installs it.
set -euo pipefail
. "$(dirname "$0")/../../scripts/debian.sh"
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1

cache="${XDG_CACHE_HOME:-$HOME/.cache}/face-installation"
dest="$cache/training"
mkdir -p "$dest/faces" "$dest/nonfaces" "$dest/mesh" "$dest/video"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# MediaPipe's canonical face mesh (npm @mediapipe/face_mesh, Apache-2.0): the
# geometry metadata is one file inside the package's packed assets; the
# loader script lists where each file starts and ends.
mesh="$dest/mesh/geometry_pipeline_metadata_landmarks.binarypb"
if [[ ! -s "$mesh" ]]; then
  if ! command -v npm >/dev/null; then
    echo "fetch-material: npm is not installed (the face mesh is an npm package): sudo apt-get install npm" >&2
    exit 1
  fi
  (cd "$work" && npm pack --silent @mediapipe/face_mesh@0.4.1657299874 >/dev/null)
  tar xzf "$work"/mediapipe-face_mesh-*.tgz -C "$work"
  pkg="$work/package"
  range=$(grep -o '"filename": *"[^"]*geometry_pipeline_metadata_landmarks.binarypb", *"start": *[0-9]*, *"end": *[0-9]*' \
    "$pkg/face_mesh_solution_packed_assets_loader.js" | grep -o '[0-9]*, *"end": *[0-9]*$' | tr -dc '0-9 ,' | tr ',' ' ')
  read -r start end <<<"$range"
  dd if="$pkg/face_mesh_solution_packed_assets.data" of="$mesh" iflag=skip_bytes,count_bytes skip="$start" \
    count=$((end - start)) status=none
  cp "$pkg/package.json" "$dest/mesh/package.json"
fi

# Two public-domain photographs: the tests' astronaut (NASA) and matplotlib's
# Grace Hopper (US Navy).
mkdir -p "$dest/faces/public-domain"
fetch_test_image
cp "$test_image" "$dest/faces/public-domain/astronaut.png"
hopper=/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg
if [[ ! -s "$hopper" ]]; then
  echo "fetch-material: $hopper is missing: scripts/install-deps.sh test installs it (python-matplotlib-data)" >&2
  exit 1
fi
cp "$hopper" "$dest/faces/public-domain/grace_hopper.jpg"
if ((quick)); then
  echo "$dest"
  exit 0
fi

# dlib's example photographs (Debian source package dlib, Boost Software
# Licence): examples/faces and examples/johns. The source is fetched through a
# private source list so the machine's apt configuration stays as it is.
if [[ ! -d "$dest/faces/dlib-faces" ]]; then
  lists="$work/lists"
  mkdir -p "$lists/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$work/src.list"
  opts=(-o Dir::Etc::SourceList="$work/src.list" -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$lists")
  apt-get "${opts[@]}" update -qq
  (cd "$work" && apt-get "${opts[@]}" source --download-only -qq dlib)
  tar xjf "$work"/dlib_*.orig.tar.bz2 -C "$work" --wildcards '*/examples/faces/*.jpg' '*/examples/johns/*'
  src=$(echo "$work"/dlib-*/examples)
  mkdir -p "$dest/faces/dlib-faces" "$dest/faces/dlib-johns"
  cp "$src"/faces/*.jpg "$dest/faces/dlib-faces/"
  rm -f "$dest/faces/dlib-faces/dogs.jpg"
  for d in "$src"/johns/*/; do
    name=$(basename "$d")
    for f in "$d"*.jpg; do cp "$f" "$dest/faces/dlib-johns/${name}_$(basename "$f")"; done
  done
fi

# A Debian package unpacked into the work folder; prints where.
unpacked() {
  unpack_package "$1" "$work" && echo "$work/$1"
}

# OpenCV's sample data (Debian opencv-doc, BSD): one photograph with a face,
# images without faces for the negatives, and the videos.
if [[ ! -s "$dest/video/Megamind.avi" ]]; then
  data="$(unpacked opencv-doc)/usr/share/doc/opencv-doc/examples/data"
  mkdir -p "$dest/faces/opencv"
  cp "$data/messi5.jpg" "$dest/faces/opencv/"
  # basketball1.png shows a player's face: the tool finds it and leaves it out.
  for f in fruits.jpg building.jpg home.jpg board.jpg graf1.png aero1.jpg orange.jpg starry_night.jpg stuff.jpg \
    apple.jpg HappyFish.jpg butterfly.jpg left01.jpg box_in_scene.png smarties.png sudoku.png pic1.png \
    leuvenA.jpg rubberwhale1.png basketball1.png notes.png baboon.jpg blox.jpg cards.png chicky_512.png \
    ela_original.jpg graf3.png licenseplate_motion.jpg pca_test1.jpg squirrel_cls.jpg aloeL.jpg leuvenB.jpg \
    Blender_Suzanne1.jpg pic3.png pic5.png aero3.jpg; do
    cp "$data/$f" "$dest/nonfaces/"
  done
  cp "$data/Megamind.avi" "$dest/video/"
fi

# More faces: KPhotoAlbum's demo album (GPL-2+), the VLFeat authors' portraits
# in its documentation (BSD-2-clause), RMagick's example photograph of a woman
# in a flowered hat (MIT), and the 1927 Solvay conference photograph (public
# domain) from ViSP's image data.
if [[ ! -d "$dest/faces/kphotoalbum" ]]; then
  mkdir -p "$dest/faces/vlfeat" "$dest/faces/rmagick" "$dest/faces/solvay" "$dest/faces/kphotoalbum.part"
  cp "$(unpacked libvlfeat-doc)"/usr/share/doc/libvlfeat-dev/doc/images/{fulkerson,lenc,perdoch,perrone,sarbortova,sulc,vedaldi}.jpg \
    "$dest/faces/vlfeat/"
  find "$(unpacked ruby-rmagick-doc)" -name Flower_Hat.jpg -exec cp {} "$dest/faces/rmagick/" \;
  cp "$(unpacked visp-images-data)"/usr/share/visp-images-data/ViSP-images/Solvay/Solvay_conference_1927_Version2_2126x1463.png \
    "$dest/faces/solvay/"
  album="$(unpacked kphotoalbum)/usr/share/kphotoalbum/demo"
  cp "$album"/*.jpg "$dest/faces/kphotoalbum.part/"
  cp "$album/movie.avi" "$dest/video/kphotoalbum-movie.avi"
  mv "$dest/faces/kphotoalbum.part" "$dest/faces/kphotoalbum"
fi

# More images without faces: Tux Paint's photographic templates (GPL-2+).
if [[ ! -s "$dest/nonfaces/tuxpaint-sheep.jpg" ]]; then
  templates="$(unpacked tuxpaint-data)/usr/share/tuxpaint/templates"
  for f in corn_maze wool_mill_machine sun_behind_clouds ocean_splash ocean_waves spiders_web redwoods_above \
    sun_behind_leaves burnt_bark cliff lighthouse trees_at_dusk sheep mudstone rocks trees_above jellyfish mossy_log \
    mossy_bark; do
    cp "$templates/$f.jpg" "$dest/nonfaces/tuxpaint-$f.jpg"
  done
fi
# Faces no model here was trained on, held out whole: glasses, a hat, a covered
# mouth, old sepia portraits, press photographs. Gramps's example family tree
# (GPL-2+; O4 and O5 carry another website's watermark and are left out), Qt's
# example photographs (BSD-3-clause), Colorbox's example photograph (MIT) and
# Plack's test face (Artistic or GPL-1+).
if [[ ! -d "$dest/faces/gramps" ]]; then
  mkdir -p "$dest/faces/gramps.part" "$dest/faces/qt-examples" "$dest/faces/colorbox" "$dest/faces/plack"
  family="$(unpacked gramps)/usr/share/doc/gramps/example/gramps"
  cp "$family"/{O0,O3,Gunnlaugur_Larusson_-_Yawn,654px-Aksel_Andersson,E_W_Dahlgren}.jpg "$dest/faces/gramps.part/"
  qt="$(unpacked qtbase5-examples)/usr/lib/x86_64-linux-gnu/qt5/examples/widgets"
  cp "$qt/draganddrop/puzzle/example.jpg" "$dest/faces/qt-examples/puzzle-glasses.jpg"
  cp "$qt/graphicsview/boxes/square.jpg" "$dest/faces/qt-examples/boxes-square.jpg"
  news="$(unpacked qt5-quick-demos)/usr/lib/x86_64-linux-gnu/qt5/examples/demos/rssnews/content/images"
  cp "$news/Asia.jpg" "$dest/faces/qt-examples/rssnews-Asia.jpg"
  cp "$news/USNational.jpg" "$dest/faces/qt-examples/rssnews-USNational.jpg"
  cp "$(unpacked libjs-jquery-colorbox)"/usr/share/doc/libjs-jquery-colorbox/examples/content/ohoopee1.jpg \
    "$dest/faces/colorbox/"
  cp "$(unpacked libplack-perl)"/usr/share/perl5/auto/share/dist/Plack/face.jpg "$dest/faces/plack/"
  mv "$dest/faces/gramps.part" "$dest/faces/gramps"
fi
echo "$dest"
