#!/usr/bin/env python3
"""Every call failed once, for the Windows program under wine: the system
calls that wine makes for the program on the input and on the image (strace
-P, which follows the descriptors that the wine server hands over) are listed
in a run that fails nothing, and each occurrence is then failed in a run of
its own, with each error that it can really answer, with and without an old
image. Each run is judged as on Linux: the input unchanged, no other file,
exit 0 only with the whole image and no message, else -1 (255) with one of
the program's messages, and the image as it was, or whole lines of the new
one (absent stays absent). What the wine server does itself (opening,
emptying, removing) is not in the program's process, and is not failed.
Last, a failing run's new image is put aside and another file put in its
place while the run waits: the failed run must leave the other file.
Exits 77, skipped, where strace cannot run.
  wine_sweep_test.py WINE_RUN PROGRAM
"""
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

wine_run, program = sys.argv[1:3]
if not shutil.which("strace") or subprocess.run(["strace", "-o", "/dev/null", "true"]).returncode != 0:
    print("wine sweep test: skipped: strace cannot run here; it makes the calls fail")
    sys.exit(77)

seven_bytes = bytes([0x00, 0x0A, 0x0D, 0x1A, 0x7F, 0x80, 0xFF])
seven_lines = b"".join(b"%02x\r\n" % byte for byte in seven_bytes)
old_image = b"ff\r\n" * 8
# The errors that each call can really answer.
answers = {
    "read": ["EIO", "EINTR", "EAGAIN"],
    "pread64": ["EIO", "EINTR"],
    "write": ["EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR"],
    "pwrite64": ["EIO", "ENOSPC", "EDQUOT", "EFBIG"],
    "fsync": ["EIO", "ENOSPC"],
    "fdatasync": ["EIO", "ENOSPC"],
    "ftruncate": ["EIO", "EPERM", "EFBIG"],
    "newfstatat": ["EIO", "ENOMEM"],
    "fstat": ["EIO"],
    "fstatfs": ["EIO", "ENOSYS"],
    "lseek": ["EIO"],
    "fgetxattr": ["EIO"],
    "fcntl": ["EIO"],
    "close": ["EIO"],
    "unlink": ["EIO", "EBUSY"],
    "unlinkat": ["EIO", "EBUSY"],
}
messages = {
    b"Error: Can not open file in.bin\r\n",
    b"Error: Can not create file ram08.hex\r\n",
    b"Error: Can not read file in.bin\r\n",
    b"Error: Can not write file ram08.hex\r\n",
    b"Error: Input file is also the output file ram08.hex\r\n",
}


def whole_lines_of(image, lines):
    return lines.startswith(image) and (not image or image.endswith(b"\r\n"))


# Wine itself, now and then, cannot start a program: it ends with 1, a
# status that the program never gives (it ends with 0, 255, or by a
# signal), before the program has touched a file, and mostly says nothing
# on standard error. Such a run is made again, at most twice, and told; the
# same failure three times is judged as the program's.
wine_could_not_start = []


def made_again_while_wine_fails(attempt, what):
    """What `attempt()` gives (its status and standard error first), made
    again while wine itself could not start the program."""
    for _ in range(3):
        status, said, *rest = attempt()
        if status != 1:
            break
        said = said.decode(errors="replace").strip().splitlines()
        wine_could_not_start.append(f"{what}: {said[-1] if said else 'nothing on standard error'}")
    return (status, *rest)


def run(folder, old, strace):
    """The program converts in.bin in `folder` under strace with `strace`."""
    image = os.path.join(folder, "ram08.hex")
    watched = ["-P", os.path.join(folder, "in.bin"), "-P", image]

    def attempt():
        with open(os.path.join(folder, "in.bin"), "wb") as file:
            file.write(seven_bytes)
        if old:
            with open(image, "wb") as file:
                file.write(old_image)
        elif os.path.exists(image):
            os.remove(image)
        done = subprocess.run(["strace", "-f", "-qqq"] + watched + strace + [wine_run, program, "in.bin"],
                              cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return done.returncode, done.stderr, done.stdout

    return made_again_while_wine_fails(attempt, " ".join(strace))


calls = runs = 0
faults = []
for old in (True, False):
    # The calls of a run that fails nothing, each with its count so far, as
    # strace counts them for `when`.
    with tempfile.TemporaryDirectory(prefix="ramhex-sweep-") as folder:
        trace = os.path.join(folder, "..", os.path.basename(folder) + ".trace")
        status, _ = run(folder, old, ["-o", trace])
        made, counts = [], collections.Counter()
        with open(trace) as lines:
            for line in lines:
                call = line.split(None, 1)[-1].split("(")[0]
                if not call.isidentifier():
                    continue
                counts[call] += 1
                if call in answers:
                    made.append((call, counts[call]))
        os.remove(trace)
    if status != 0 or not made:
        print(f"wine sweep test: the run that fails nothing ended {status}, with {len(made)} calls seen",
              *wine_could_not_start, sep="\n", file=sys.stderr)
        sys.exit(1)
    calls += len(made)
    for call, when in made:
        for error in answers[call]:
            injection = f"{call}:error={error}:when={when}"
            with tempfile.TemporaryDirectory(prefix="ramhex-sweep-") as folder:
                status, out = run(folder, old, ["-o", "/dev/null", "-e", f"inject={injection}"])
                runs += 1
                files = sorted(os.listdir(folder))
                with open(os.path.join(folder, "in.bin"), "rb") as file:
                    input_kept = file.read() == seven_bytes
                image = None
                if "ram08.hex" in files:
                    with open(os.path.join(folder, "ram08.hex"), "rb") as file:
                        image = file.read()
            wrong = []
            if not input_kept:
                wrong.append("the input changed")
            if files not in (["in.bin"], ["in.bin", "ram08.hex"]):
                wrong.append(f"the files are {files}")
            if status == 0:
                if out or image != seven_lines:
                    wrong.append(f"exit 0 with {out!r} and the image {image!r}")
            elif status != 255 or out not in messages:
                wrong.append(f"status {status} with {out!r}")
            elif old and not (image == old_image or (image is not None and whole_lines_of(image, seven_lines))):
                wrong.append(f"the image is {image!r}")
            elif not old and image is not None and (not image or not whole_lines_of(image, seven_lines)):
                wrong.append(f"the image is {image!r}")
            if wrong:
                faults.append(f"{injection} {'over an old image' if old else 'with no image'}: {'; '.join(wrong)}")

# A run that made ram08.hex and fails before its first line removes it, but
# only while its name still reaches that very file: here strace holds the
# first read of the input for seconds and then fails it, and meanwhile the
# image is renamed and another file put in its place. The other file stays.
def replaced_while_waiting():
    with tempfile.TemporaryDirectory(prefix="ramhex-sweep-") as folder:
        with open(os.path.join(folder, "in.bin"), "wb") as file:
            file.write(seven_bytes)
        image = os.path.join(folder, "ram08.hex")
        waiting = subprocess.Popen(["strace", "-f", "-qqq", "-o", "/dev/null", "-P", os.path.join(folder, "in.bin"),
                                    "-e", "inject=read:error=EIO:delay_enter=5000000:when=1", wine_run, program,
                                    "in.bin"], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        give_up = time.monotonic() + 60
        while not os.path.exists(image) and waiting.poll() is None and time.monotonic() < give_up:
            time.sleep(0.01)
        if os.path.exists(image):
            os.rename(image, os.path.join(folder, "moved.hex"))
            with open(image, "wb") as file:
                file.write(old_image)
        out, said = waiting.communicate(timeout=120)
        kept = None
        if os.path.exists(image):
            with open(image, "rb") as file:
                kept = file.read()
    return waiting.returncode, said, out, kept


status, out, kept = made_again_while_wine_fails(replaced_while_waiting, "the run whose image is replaced")
if (status, out, kept) != (255, b"Error: Can not read file in.bin\r\n", old_image):
    faults.append(f"another file put in the failing run's image's place: status {status}, "
                  f"output {out!r}, the other file {kept!r}")

print(f"wine sweep test: {calls} calls, {runs} runs, {len(faults)} faults")
for failure in wine_could_not_start:
    print(f"wine sweep test: made again, for wine ended 1: {failure}")
for fault in faults:
    print(f"wine sweep test: {fault}", file=sys.stderr)
sys.exit(1 if faults else 0)
