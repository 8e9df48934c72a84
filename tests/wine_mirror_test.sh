#!/usr/bin/env bash
# The Windows program under wine, through FUSE mirrors that show one file
# under other numbers (sshfs to this machine's own sftp-server, which numbers
# each path; fuse-overlayfs, whose merged name is another file to the
# system): converting ram08.hex into itself by its other name, either way
# round, or by a hard link inside the mirror, must be refused and the image
# kept; another file converts. Only the Linux side can mount them: as root,
# in a mount namespace of the test's own, where a wine server of its own
# runs on a copy-on-write view of the build's prefix (a server outside the
# namespace would not see the mounts). Exits 77, skipped, where that cannot
# be done. The same namespace holds ext4 on a loop device whose storage fails
# at writeback.
#   wine_mirror_test.sh WINE WINESERVER WINEPREFIX PROGRAM
set -euo pipefail
skip() { echo "wine mirror test: skipped: $*"; exit 77; }
fail() { echo "wine mirror test: $*" >&2; exit 1; }

if [ -z "${RAMHEX_IN_NAMESPACE:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "it needs root (a mount namespace, FUSE mounts)"
  [ -w /dev/fuse ] || skip "no /dev/fuse here"
  exec env RAMHEX_IN_NAMESPACE=1 unshare -m --propagation private bash "$0" "$@"
fi
wine=$1 wineserver=$2 prefix=$3 program=$4
scratch=$(mktemp -d)
daemons=()
cleanup() {
  WINEPREFIX=$scratch/prefix "$wineserver" -k 2>/dev/null || true
  umount -l "$scratch/view" 2>/dev/null || true
  if ((${#daemons[@]})); then kill "${daemons[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  cd /
  umount -l "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mount -t tmpfs ramhex-test "$scratch"
cd "$scratch"
mkdir prefix upper work
mount -t overlay overlay -o "lowerdir=$prefix,upperdir=$scratch/upper,workdir=$scratch/work" prefix ||
  skip "no overlayfs for a view of the wine prefix"
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
old_image=$'ff\nff\nff\nff\n'

# Mounts mirror $1 of real/ on view/; false where it cannot be had.
mount_mirror() {
  umount -l view 2>/dev/null || true
  if ((${#daemons[@]})); then kill "${daemons[@]}" 2>/dev/null || true; wait 2>/dev/null || true; fi
  daemons=()
  rm -rf real view lower layer
  mkdir real view lower layer
  case $1 in
    sshfs)
      command -v sshfs >/dev/null && [ -x /usr/lib/openssh/sftp-server ] || return 1
      # SFTP over two FIFOs, each opened for reading and writing so that
      # neither open waits for the other side.
      rm -f to-server to-sshfs
      mkfifo to-server to-sshfs
      /usr/lib/openssh/sftp-server <>to-server 1<>to-sshfs & daemons+=($!)
      sshfs -f -o passive "this-machine:$scratch/real" view <>to-sshfs 1<>to-server & daemons+=($!) ;;
    fuse-overlayfs)
      command -v fuse-overlayfs >/dev/null || return 1
      fuse-overlayfs -f -o "lowerdir=$scratch/lower,upperdir=$scratch/real,workdir=$scratch/layer" view 2>/dev/null &
      daemons+=($!) ;;
  esac
  for _ in $(seq 200); do
    [ "$(stat -c %d view)" != "$(stat -c %d .)" ] && return 0
    sleep 0.05
  done
  return 1
}

# Runs the program in folder $1 on the name $2; its output lands in out.txt.
run() {
  status=0
  (cd "$1" && "$wine" "$program" "$2") >out.txt 2>err.txt || status=$?
}

# The Windows name of a Linux path, through wine's Z: drive.
windows_name() { printf 'Z:%s' "$1" | tr / '\\'; }

expect_refused() {
  [ "$status" = 255 ] || fail "$1: exit status $status, not 255 (image: $(od -c real/ram08.hex | head -2))"
  printf 'Error: Input file is also the output file ram08.hex\r\n' | cmp -s - out.txt || fail "$1: said $(cat out.txt)"
  [ ! -s err.txt ] || fail "$1: standard error: $(cat err.txt)"
  [ "$(cat real/ram08.hex; echo .)" = "$old_image." ] || fail "$1: the image was changed"
}

expect_converted() {
  [ "$status" = 0 ] || fail "$1: exit status $status, not 0: $(cat out.txt)"
  [ "$(od -An -c real/ram08.hex | tr -d ' \n')" = '41\r\n42\r\n43\r\n' ] || fail "$1: the image is not that of ABC"
}

mirrors=0
for mirror in sshfs fuse-overlayfs; do
  if ! mount_mirror "$mirror"; then
    echo "wine mirror test: $mirror could not be mounted here (Debian's package $mirror)"
    continue
  fi
  mirrors=$((mirrors + 1))
  printf '%s' "$old_image" >view/ram08.hex
  run view "$(windows_name "$scratch/real/ram08.hex")"
  expect_refused "$mirror: the image in the mirror, named by its real path"
  run real "$(windows_name "$scratch/view/ram08.hex")"
  expect_refused "$mirror: the real image, named through the mirror"
  run view ..\\real\\ram08.hex
  expect_refused "$mirror: the image in the mirror, named by a relative real path"
  if ln view/ram08.hex view/other.hex 2>/dev/null; then
    run view other.hex
    expect_refused "$mirror: a hard link beside the image in the mirror"
  fi
  # Another file, written through the mirror as fuse-overlayfs needs to see it.
  printf ABC >view/in.bin
  run real "$(windows_name "$scratch/view/in.bin")"
  expect_converted "$mirror: another file, through the mirror"
  printf '%s' "$old_image" >view/ram08.hex
  run view "$(windows_name "$scratch/real/in.bin")"
  expect_converted "$mirror: another file, by its real path"
  echo "wine mirror test: $mirror: refused and converted as it must"
done

# Storage that loses at writeback what its cache took, as a full thin volume
# does: ext4 on a loop device whose sparse backing file lies on a tmpfs too
# small for it. Only the flush before the close can tell that the image of
# 3 MB was never stored, and the run must say so.
mkdir backing disk
mount -t tmpfs -o size=2m ramhex-backing backing
truncate -s 64M backing/disk.img
if mkfs.ext4 -q -F -O ^has_journal -E lazy_itable_init=1,nodiscard backing/disk.img 2>/dev/null &&
   mount -o loop,noinit_itable backing/disk.img disk 2>/dev/null; then
  head -c 1000000 /dev/urandom >big.bin
  run disk "$(windows_name "$scratch/big.bin")"
  umount -l disk
  [ "$status" = 255 ] || fail "storage that fails at writeback: exit status $status, not 255"
  printf 'Error: Can not write file ram08.hex\r\n' | cmp -s - out.txt || fail "storage that fails at writeback: said $(cat out.txt)"
  echo "wine mirror test: storage that fails at writeback: reported as it must"
else
  echo "wine mirror test: no ext4 on a loop device here (Debian's package e2fsprogs, root and /dev/loop-control)"
fi
umount -l backing

((mirrors > 0)) || skip "no FUSE mirror could be mounted"
echo "wine mirror test: passed"
