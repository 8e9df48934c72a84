#!/usr/bin/env python3
"""Inputs and a console that only the Linux side can give the Windows program:
- a FIFO, a pipe of bytes to Windows, whose writer closes it: a read of no
  bytes is its end, and the run ends 0 with every line;
- Ctrl-C typed on a terminal, which wine makes the console: the run ends
  between lines with Windows' own status for it (STATUS_CONTROL_C_EXIT,
  0xC000013A, of which Linux shows the low byte), never 0;
- a serial port, COM7 linked to a pseudo-terminal in the prefix: each byte
  reaches the image as it comes, while the port stays open and after it was
  quiet for a while, and the run ends when the port's other side closes,
  which is its hang-up;
- one FIFO or one port by two names, the input's and ram08.hex's (a link):
  refused as one file, where the run would read its own image or send it
  out through the port it reads; another FIFO or port converts.
  wine_streams_test.py WINE_RUN PROGRAM WINEPREFIX
"""
import fcntl
import os
import pty
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty

wine_run, program, prefix = sys.argv[1:4]
# Bounds for what must happen, generous for a busy machine: never a time
# that a run is held to, only how long a test waits before it calls a run hung.
patience = 60
failures = []


def fail(what):
    failures.append(what)
    print(f"wine streams test: {what}", file=sys.stderr)


def eventually(holds, seconds=patience):
    give_up = time.monotonic() + seconds
    while not holds():
        if time.monotonic() > give_up:
            return False
        time.sleep(0.01)
    return True


def read(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None


def image_of(data):
    return b"".join(b"%02x\r\n" % byte for byte in data)


def finish(run, what):
    try:
        out, _ = run.communicate(timeout=patience)
        return run.returncode, out
    except subprocess.TimeoutExpired:
        run.kill()
        run.communicate()
        fail(f"{what}: the run hung, and was killed")
        return None, b""


def fifo_input(folder):
    os.mkfifo(os.path.join(folder, "in.fifo"))
    run = subprocess.Popen([wine_run, program, "in.fifo"], cwd=folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with open(os.path.join(folder, "in.fifo"), "wb") as writer:
        writer.write(b"AB")
    status, out = finish(run, "a FIFO input")
    if status is None:
        return
    if status != 0 or out != b"" or read(os.path.join(folder, "ram08.hex")) != image_of(b"AB"):
        fail(f"a FIFO input: status {status}, output {out!r}, image {read(os.path.join(folder, 'ram08.hex'))!r}")


same_file = b"Error: Input file is also the output file ram08.hex\r\n"


def fifo_by_two_names(folder):
    fifo = os.path.join(folder, "in.fifo")
    os.mkfifo(fifo)
    os.symlink("in.fifo", os.path.join(folder, "ram08.hex"))
    held = os.open(fifo, os.O_RDWR)  # a writer that keeps it open
    try:
        run = subprocess.Popen([wine_run, program, "in.fifo"], cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        status, out = finish(run, "a FIFO that is also ram08.hex")
        if status is not None and (status, out) != (255, same_file):
            fail(f"a FIFO that is also ram08.hex: status {status}, output {out!r}")
    finally:
        os.close(held)


def fifo_into_another_fifo(folder):
    os.mkfifo(os.path.join(folder, "in.fifo"))
    image = os.path.join(folder, "out.fifo")
    os.mkfifo(image)
    os.symlink("out.fifo", os.path.join(folder, "ram08.hex"))
    reader = os.open(image, os.O_RDWR | os.O_NONBLOCK)
    try:
        run = subprocess.Popen([wine_run, program, "in.fifo"], cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        with open(os.path.join(folder, "in.fifo"), "wb") as writer:
            writer.write(b"AB")
        status, out = finish(run, "a FIFO into another FIFO")
        received = b""
        try:
            received = os.read(reader, 4096)
        except BlockingIOError:
            pass
        if status is not None and (status, out, received) != (0, b"", image_of(b"AB")):
            fail(f"a FIFO into another FIFO: status {status}, output {out!r}, received {received!r}")
    finally:
        os.close(reader)


def port_by_two_names(folder):
    ports = [pty.openpty() for _ in range(2)]
    for _, line in ports:
        tty.setraw(line)
    link = os.path.join(prefix, "dosdevices", "com7")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(ports[0][1]), link)
    image = os.path.join(folder, "ram08.hex")
    try:
        # ram08.hex the very terminal that COM7 reads: refused.
        os.symlink(os.ttyname(ports[0][1]), image)
        run = subprocess.Popen([wine_run, program, "COM7"], cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        status, out = finish(run, "a port that is also ram08.hex")
        if status is not None and (status, out) != (255, same_file):
            fail(f"a port that is also ram08.hex: status {status}, output {out!r}")
        # ram08.hex another terminal: the image goes out through it.
        os.remove(image)
        os.symlink(os.ttyname(ports[1][1]), image)
        run = subprocess.Popen([wine_run, program, "COM7"], cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.write(ports[0][0], b"AB")
        sent = b""
        give_up = time.monotonic() + patience
        while sent != image_of(b"AB") and time.monotonic() < give_up:
            if select.select([ports[1][0]], [], [], 0.1)[0]:
                sent += os.read(ports[1][0], 4096)
        if sent != image_of(b"AB"):
            fail(f"a port into another port: {sent!r} went out")
        os.close(ports[0][0])
        ports[0] = (-1, ports[0][1])
        status, out = finish(run, "a port into another port")
        if status is not None and (status, out) not in ((0, b""), (255, b"Error: Can not read file COM7\r\n")):
            fail(f"a port into another port: status {status}, output {out!r}")
    finally:
        os.remove(link)
        for terminal, line in ports:
            for fd in (terminal, line):
                if fd >= 0:
                    os.close(fd)


def ctrl_c(folder):
    data = os.urandom(3_000_000)
    with open(os.path.join(folder, "big.bin"), "wb") as file:
        file.write(data)
    image = os.path.join(folder, "ram08.hex")
    terminal, line = pty.openpty()

    def own_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    run = subprocess.Popen([wine_run, program, "big.bin"], cwd=folder, stdin=line, stdout=line, stderr=line,
                           preexec_fn=own_terminal)
    os.close(line)
    shown = []

    def drain():
        # What the console shows, read so that the terminal never fills.
        try:
            while True:
                if not select.select([terminal], [], [], 0)[0]:
                    return
                shown.append(os.read(terminal, 4096))
        except OSError:
            return

    if not eventually(lambda: (drain(), (os.path.getsize(image) if os.path.exists(image) else 0) > 40_000)[1]):
        fail("Ctrl-C: the run never started converting")
    os.write(terminal, b"\x03")
    give_up = time.monotonic() + patience
    while run.poll() is None and time.monotonic() < give_up:
        drain()
        time.sleep(0.01)
    if run.poll() is None:
        run.kill()
        fail("Ctrl-C: the run went on, and was killed")
    run.wait()
    os.close(terminal)
    kept = read(image) or b""
    whole = image_of(data)
    if run.returncode != 0xC000013A & 0xFF:
        fail(f"Ctrl-C: status {run.returncode}, not {0xC000013A & 0xFF} (STATUS_CONTROL_C_EXIT)")
    if len(kept) % 4 != 0 or not whole.startswith(kept):
        fail(f"Ctrl-C: the image of {len(kept)} bytes is not whole lines of the input's")
    if len(kept) == len(whole):
        fail("Ctrl-C: the run had converted everything before Ctrl-C came: the case is not made")


def serial_port(folder):
    port, line = pty.openpty()
    tty.setraw(line)
    link = os.path.join(prefix, "dosdevices", "com7")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(line), link)
    os.close(line)
    image = os.path.join(folder, "ram08.hex")
    try:
        run = subprocess.Popen([wine_run, program, "COM7"], cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.write(port, b"AB")
        if not eventually(lambda: read(image) == image_of(b"AB")):
            fail(f"a serial port: the image is {read(image)!r} while the port stays open")
        time.sleep(1.5)  # longer than a read waits in a quiet line: it is made again
        os.write(port, b"C")
        if not eventually(lambda: read(image) == image_of(b"ABC")):
            fail(f"a serial port: the image is {read(image)!r} after a third byte")
        os.close(port)
        status, out = finish(run, "a serial port whose other side closed")
        if status is not None and (status, out) not in ((0, b""), (255, b"Error: Can not read file COM7\r\n")):
            fail(f"a serial port whose other side closed: status {status}, output {out!r}")
        if read(image) != image_of(b"ABC"):
            fail(f"a serial port whose other side closed: the image is {read(image)!r}")
    finally:
        os.remove(link)


for case in (fifo_input, ctrl_c, serial_port, fifo_by_two_names, fifo_into_another_fifo, port_by_two_names):
    with tempfile.TemporaryDirectory(prefix="ramhex-streams-") as folder:
        case(folder)
sys.exit(1 if failures else 0)
