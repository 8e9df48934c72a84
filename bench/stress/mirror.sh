#!/usr/bin/env bash
# Counts, through each mirror (bindfs, fuse-overlayfs, sshfs to this
# machine's own sftp-server), how often ramhex refuses a file that is not
# the image (a false refusal) and how often it converts the image into
# itself (a loss). Not a test: it counts what ordinary use meets. Needs
# root (a mount namespace of its own), bindfs, fuse-overlayfs, sshfs and
# openssh-sftp-server.
#   bash bench/stress/mirror.sh PROGRAM TRIES
#   bash bench/stress/mirror.sh --wine BUILD TRIES
# With --wine, the Windows program of BUILD (the windows preset's tree) runs
# under its wine, with a wine server of its own on a copy-on-write view of
# the build's prefix: a server outside the namespace would not see the
# mounts.
# Each try writes a fresh input just before the run, through the mirror or
# beside it, and converts it with the image on the other side:
#   ordinary   an input of 1 KiB, the image (3 KiB) from the try before;
#   same size  an input of the image's very size, the worst case;
#   itself     the image, by its other name: every run must be refused.
set -euo pipefail
wine_build=
if [ "${1:-}" = --wine ]; then
  wine_build=$(realpath "$2")
  shift 2
  set -- "$wine_build/ramhex.exe" "$@"
fi
[ $# -eq 2 ] || { echo "usage: bash bench/stress/mirror.sh [--wine BUILD] PROGRAM TRIES" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "mirror.sh: needs root (unshare -m, mounts)" >&2; exit 2; }
program=$(realpath "$1") tries=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

unshare -m --propagation private bash -euo pipefail -s "$program" "$tries" "$scratch" "$wine_build" <<'INNER'
program=$1 tries=$2 dir=$3 wine_build=$4
mount -t tmpfs ramhex-stress "$dir"
cd "$dir"
daemons=()
cleanup() {
  [ -z "$wine_build" ] || wineserver -k 2>/dev/null || true
  for m in view prefix; do umount -l "$dir/$m" 2>/dev/null || true; done
  kill "${daemons[@]}" 2>/dev/null || true
  wait
}
trap cleanup EXIT
runner=("$program")
if [ -n "$wine_build" ]; then
  mkdir prefix prefix-upper prefix-work
  mount -t overlay overlay -o "lowerdir=$wine_build/wineprefix,upperdir=$dir/prefix-upper,workdir=$dir/prefix-work" prefix
  export WINEPREFIX=$dir/prefix WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
  runner=(wine "$program")
fi

# Mounts mirror $1 of real/ on view/, in the foreground of a child.
mount_mirror() {
  umount -l view 2>/dev/null || true
  kill "${daemons[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  daemons=()
  rm -rf real view lower scratch
  mkdir real view lower scratch
  case $1 in
    bindfs) bindfs -f real view & daemons+=($!) ;;
    fuse-overlayfs) fuse-overlayfs -f -o lowerdir=lower,upperdir=real,workdir=scratch view 2>/dev/null & daemons+=($!) ;;
    sshfs)
      # SFTP over two FIFOs, each opened for reading and writing so that
      # neither open waits for the other side.
      rm -f to-server to-sshfs
      mkfifo to-server to-sshfs
      /usr/lib/openssh/sftp-server <>to-server 1<>to-sshfs & daemons+=($!)
      sshfs -f -o passive "this-machine:$dir/real" view <>to-sshfs 1<>to-server & daemons+=($!) ;;
  esac
  for _ in $(seq 100); do
    [ "$(stat -c %d view)" != "$(stat -c %d .)" ] && return 0
    sleep 0.05
  done
  echo "mirror.sh: $1 did not mount" >&2
  exit 1
}

# One try: converts $2 in folder $1; prints "converted" or "refused".
run() {
  if (cd "$1" && "${runner[@]}" "$2" >/dev/null); then echo converted; else echo refused; fi
}

for mirror in bindfs fuse-overlayfs sshfs; do
  mount_mirror "$mirror"
  for sides in "view real" "real view"; do
    set -- $sides
    image_side=$1 input_side=$2
    ordinary=0 same_size=0 lost=0
    head -c 1K /dev/urandom >"view/in.bin"
    run "$image_side" "../$input_side/in.bin" >/dev/null
    for ((try = 0; try < tries; try++)); do
      head -c 1K /dev/urandom >"$input_side/in.bin"
      [ "$(run "$image_side" "../$input_side/in.bin")" = refused ] && ordinary=$((ordinary + 1))
      head -c "$(stat -c %s real/ram08.hex)" /dev/urandom >"$input_side/same.bin"
      [ "$(run "$image_side" "../$input_side/same.bin")" = refused ] && same_size=$((same_size + 1))
      before=$(cksum <real/ram08.hex)
      result=$(run "$image_side" "../$input_side/ram08.hex")
      [ "$result" = converted ] || [ "$before" != "$(cksum <real/ram08.hex)" ] && lost=$((lost + 1))
      head -c 1K /dev/urandom >"$input_side/in.bin"
      run "$image_side" "../$input_side/in.bin" >/dev/null
    done
    echo "$mirror, image in $image_side/, input in $input_side/: false refusals $ordinary of $tries ordinary," \
      "$same_size of $tries of the image's size; image converted into itself $lost of $tries"
  done
done
INNER
