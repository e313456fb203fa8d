#!/usr/bin/env bash
# Puts this machine back to the fresh Debian 12 image as far as packages go:
# removes every installed package that scripts/base-image-packages.txt does
# not list (what setup.sh installs, fluid, and anything installed by hand).
# Then scripts/setup.sh must bring in everything the project needs, so a
# missing install step shows at once instead of hiding behind a machine that
# happens to have the package. Used by CI and scripts/fresh_check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
extra=$(comm -23 <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 ~ /^.i/ {print $2}' | sort -u) \
                 <(grep -v '^#' scripts/base-image-packages.txt | sort -u))
if [ -z "$extra" ]; then
  echo "Only the base image's packages are installed."
  exit 0
fi
echo "Removing packages the base image lacks:" $extra
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq $extra >/dev/null
