#!/usr/bin/env bash
# The main job, the showreel: installs what building fxhost and the plug-ins and
# rendering need, builds only those, and renders the moving test scene through every
# plug-in (a few seconds each, with scripted arrow keys and its name burned in) into one
# 1280x720 full-colour video, plus a contact sheet (a frame of each effect at full size
# beside its thumbnail) and the sheet of thumbnails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh fxhost
BUILD_DIR=${BUILD_DIR:-build-main}
BUILD_DIR=$BUILD_DIR bash scripts/build.sh -DLW_FXHOST_ONLY=ON
mkdir -p showreel
"./$BUILD_DIR/fxhost" list >&2
"./$BUILD_DIR/fxhost" showreel --input testscene --size 1280x720 --pixel-format rgb888 \
  --frames 100 --output showreel/showreel.mp4 --sheet showreel/contact_sheet.png >&2
"./$BUILD_DIR/fxhost" thumbnails --output showreel/thumbnails.png >&2
echo "showreel:      $(pwd)/showreel/showreel.mp4"
echo "contact sheet: $(pwd)/showreel/contact_sheet.png"
echo "thumbnails:    $(pwd)/showreel/thumbnails.png"
