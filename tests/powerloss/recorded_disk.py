"""A disk whose every write and cache flush is recorded beneath a real ext4,
and the crash images a power cut could leave on it.

RecordedDisk: in a temporary folder, a sparse disk image served by
powerloss-recorder (FUSE, one file "disk", every write, zeroed range and
fsync logged in order with CLOCK_REALTIME stamps), mkfs.ext4 with its
defaults on it and a mount through a loop device (buffered, no direct I/O:
the loop driver turns the file system's cache flushes and FUA writes into
fsyncs of the file, so each fsync in the log is a point where the disk's
cache was flushed). Everything is unmounted and detached on the way out,
also after a failure; loop devices come from `mount -o loop`, which frees
them with the unmount.

DiskLog reads the log; ImageMaker rebuilds the disk at a chosen point:
every record up to a count, then extra pieces. CrashImage describes one
image, mounted_image() checks and mounts one.
"""
import bisect
import contextlib
import ctypes
import mmap
import os
import random
import shutil
import struct
import subprocess
import tempfile
import time

RECORD = struct.Struct("<IIQQ")  # kind, length, offset, nanoseconds since the epoch
WRITE, ZEROED, FSYNC = ord("W"), ord("Z"), ord("F")
PIECE = 4096  # what a disk keeps or drops as a whole
DISK_BYTES = 512 << 20  # mkfs.ext4's defaults from here up: 4 KiB blocks, a 16 MiB journal

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
_PUNCH = 0x01 | 0x02  # FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE


def zero_range(fd, offset, length):
    """The range reads as zeros (a hole where the file system allows)."""
    if _libc.fallocate(fd, _PUNCH, offset, length) != 0:
        step = 1 << 20
        for at in range(offset, offset + length, step):
            os.pwrite(fd, bytes(min(step, offset + length - at)), at)


def run(args, bound=120, **kw):
    """A command's (exit code, standard output and error), within the bound."""
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                       timeout=bound, **kw)
    return r.returncode, r.stdout


def missing_facilities():
    """Why power cuts cannot be recorded here, or None: root, FUSE, loop
    devices and the ext4 tools are needed."""
    if os.geteuid() != 0:
        return "needs root (a FUSE mount, loop devices and ext4 mounts)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse (FUSE is not available)"
    if not os.path.exists("/dev/loop-control"):
        return "no /dev/loop-control (loop devices are not available)"
    for tool in ("mkfs.ext4", "e2fsck", "mount", "umount", "losetup"):
        if shutil.which(tool) is None:
            return "no %s" % tool
    code, out = run(["losetup", "-f"], bound=30)
    if code != 0:
        return "no free loop device: %s" % out.strip()
    return None


class Unavailable(RuntimeError):
    """The system refused a FUSE mount or a loop mount: nothing to record on here."""


def wait_mounted(path, proc, bound=20.0):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if proc.poll() is not None:
            return False
        if os.path.ismount(path):
            return True
        time.sleep(0.05)
    return False


def loop_device_of(mount_point):
    """The /dev/loopN mounted at mount_point, from /proc/self/mounts."""
    real = os.path.realpath(mount_point)
    with open("/proc/self/mounts") as f:
        for line in f:
            fields = line.split()
            if len(fields) > 1 and fields[1] == real and fields[0].startswith("/dev/loop"):
                return fields[0]
    return None


def unmount(path):
    """Unmounts path (lazily when it stays busy); True when nothing is mounted there."""
    for _ in range(20):
        if not os.path.ismount(path):
            return True
        if run(["umount", path], bound=60)[0] == 0:
            continue
        time.sleep(0.2)
    run(["umount", "-l", path], bound=60)
    return not os.path.ismount(path)


class RecordedDisk:
    """The recorded stack, made by `with RecordedDisk(recorder) as disk:`;
    disk.root is the ext4's root folder, disk.log_path the log once the
    block ends (everything unmounted by then)."""

    def __init__(self, recorder, folder=None):
        self.recorder = recorder
        self.work = tempfile.mkdtemp(prefix="powerloss_", dir=folder)
        self.image = os.path.join(self.work, "backing.img")
        self.log_path = os.path.join(self.work, "disk.log")
        self.fuse = os.path.join(self.work, "fuse")
        self.root = os.path.join(self.work, "ext4")
        self.proc = None
        self.loop = None

    def __enter__(self):
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _build(self):
        os.mkdir(self.fuse)
        os.mkdir(self.root)
        with open(self.image, "wb") as f:
            f.truncate(DISK_BYTES)
        # It ends with this process, whatever ends it (its mounts then go
        # with the mount namespace).
        self.proc = subprocess.Popen(["setpriv", "--pdeathsig", "TERM", self.recorder, self.image, self.log_path,
                                      self.fuse],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not wait_mounted(self.fuse, self.proc):
            raise Unavailable("powerloss-recorder could not mount its FUSE file system: %s" % self._recorder_text())
        disk = os.path.join(self.fuse, "disk")
        code, out = run(["mkfs.ext4", "-q", "-F", disk])
        if code != 0:
            raise RuntimeError("mkfs.ext4 failed: %s" % out)
        code, out = run(["mount", "-o", "loop", "-t", "ext4", disk, self.root])
        if code != 0:
            raise Unavailable("a loop mount of the recorded disk failed: %s" % out.strip())
        self.loop = loop_device_of(self.root)
        name = os.path.basename(self.loop or "")
        try:
            with open("/sys/block/%s/loop/dio" % name) as f:
                if f.read().strip() != "0":
                    raise RuntimeError("%s uses direct I/O; the recorder would not see its flushes" % self.loop)
        except OSError:
            pass

    def _recorder_text(self):
        if self.proc is None or self.proc.poll() is None:
            return ""
        return self.proc.stderr.read().decode(errors="replace").strip()

    def ext4_options(self):
        """The mounted ext4's options as the kernel lists them (data=ordered among them)."""
        try:
            with open("/proc/fs/ext4/%s/options" % os.path.basename(self.loop or "")) as f:
                return ",".join(line.strip() for line in f)
        except OSError:
            return "(unknown)"

    def close(self):
        """Unmounts the ext4 (its loop device goes with it) and the recorder's
        file system, and waits for the recorder, which flushes the log."""
        problems = []
        if os.path.isdir(self.root) and not unmount(self.root):
            problems.append("the recorded ext4 stays mounted")
        if self.proc is not None:
            if os.path.ismount(self.fuse) and not unmount(self.fuse):
                problems.append("the recorder's file system stays mounted")
            try:
                code = self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                code = self.proc.wait(timeout=30)
            if code != 0:
                problems.append("powerloss-recorder ended with %s: %s" % (code, self._recorder_text()))
            self.proc.stderr.close()
            self.proc = None
        if os.path.exists(self.image):
            os.unlink(self.image)
        if problems:
            raise RuntimeError("; ".join(problems))

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)


class DiskLog:
    """The recorder's log: `kinds`, `lengths`, `offsets`, `stamps` and the
    data's place (`at`) of each record, in order. Stamps never go back
    (each is at least the one before)."""

    def __init__(self, path):
        self.file = open(path, "rb")
        size = os.fstat(self.file.fileno()).st_size
        self.data = mmap.mmap(self.file.fileno(), size, prot=mmap.PROT_READ) if size else b""
        self.kinds, self.lengths, self.offsets, self.stamps, self.at = [], [], [], [], []
        pos, last = 0, 0
        while pos + RECORD.size <= size:
            kind, length, offset, when = RECORD.unpack_from(self.data, pos)
            pos += RECORD.size
            last = max(last, when)
            self.kinds.append(kind)
            self.lengths.append(length)
            self.offsets.append(offset)
            self.stamps.append(last)
            self.at.append(pos)
            if kind == WRITE:
                pos += length
        self.flushes = [i for i, k in enumerate(self.kinds) if k == FSYNC]
        self.flush_stamps = [self.stamps[i] for i in self.flushes]
        self.written = sum(l for k, l in zip(self.kinds, self.lengths) if k == WRITE)

    def __len__(self):
        return len(self.kinds)

    def durable_at(self, when):
        """Records a disk with a volatile cache must keep at `when`: every one
        up to and with the last fsync served at or before it."""
        n = bisect.bisect_right(self.flush_stamps, when)
        return self.flushes[n - 1] + 1 if n else 0

    def served_by(self, when):
        """Records served at or before `when`."""
        return bisect.bisect_right(self.stamps, when)

    def payload(self, i):
        return self.data[self.at[i]:self.at[i] + self.lengths[i]]

    def pieces(self, first, end):
        """The changes of records first..end-1 cut into 4 KiB pieces of the
        disk, in order: (offset, bytes, or None for zeros, length)."""
        out = []
        for i in range(first, end):
            kind = self.kinds[i]
            if kind == FSYNC:
                continue
            offset, length = self.offsets[i], self.lengths[i]
            pos = offset
            while pos < offset + length:
                cut = min(offset + length, (pos // PIECE + 1) * PIECE)
                if kind == WRITE:
                    base = self.at[i] + pos - offset
                    out.append((pos, self.data[base:base + cut - pos], cut - pos))
                else:
                    out.append((pos, None, cut - pos))
                pos = cut
        return out

    def close(self):
        if isinstance(self.data, mmap.mmap):
            self.data.close()
        self.file.close()


class CrashImage:
    """One image: the records a disk keeps at instant `when` (ns), by
    variant: "flushed" (everything up to the last fsync before it),
    "partial" (that and a random choice of the later writes' 4 KiB pieces,
    seeded), "complete" (every write served before it)."""

    VARIANTS = ("flushed", "partial", "complete")

    def __init__(self, log, when, variant, phase, seed=0, why=""):
        self.when, self.variant, self.phase, self.seed, self.why = when, variant, phase, seed, why
        self.durable = log.durable_at(when)
        self.served = log.served_by(when)
        self.kept = None
        if variant == "flushed":
            self.served = self.durable
        elif variant == "partial":
            pieces = log.pieces(self.durable, self.served)
            rng = random.Random(seed)
            self.kept = [rng.random() < 0.5 for _ in pieces]
            if not any(self.kept):
                self.served, self.kept = self.durable, None  # the bytes of "flushed"
            elif all(self.kept):
                self.kept = None  # the bytes of "complete"
        self.extra_pieces = None

    def key(self):
        """Images with equal keys hold the same bytes."""
        if self.variant == "partial" and self.kept is not None:
            return ("partial", self.durable, self.served, self.seed)
        return ("served", self.served if self.variant != "flushed" else self.durable)

    def describe(self):
        return "%s image at %s (%s), records %d durable, %d served%s" % (
            self.variant, time.strftime("%H:%M:%S", time.localtime(self.when / 1e9)) + ".%06d" % (
                self.when // 1000 % 1000000), self.phase, self.durable, self.served,
            (", seed %d" % self.seed) if self.variant == "partial" else "")


class ImageMaker:
    """Makes images from a log: checkpoints (sparse copies of the disk after
    every few MB of writes) are made in one pass at the start; an image is a
    copy of the last checkpoint before its point, the records after it, and
    its extra pieces."""

    def __init__(self, log, folder, step_bytes=8 << 20):
        self.log = log
        self.folder = folder
        self.checkpoints = [(0, None)]  # (records applied, path; None: the empty disk)
        self.end = os.path.join(folder, "end.img")  # every record applied
        with open(self.end, "wb") as f:
            f.truncate(DISK_BYTES)
        fd = os.open(self.end, os.O_RDWR)
        try:
            since = 0
            for i in range(len(log)):
                self._apply(fd, i)
                if log.kinds[i] == WRITE:
                    since += log.lengths[i]
                if since >= step_bytes:
                    path = os.path.join(folder, "checkpoint-%d.img" % (i + 1))
                    copy_sparse(self.end, path)
                    self.checkpoints.append((i + 1, path))
                    since = 0
        finally:
            os.close(fd)

    def _apply(self, fd, i):
        kind = self.log.kinds[i]
        if kind == WRITE:
            os.pwrite(fd, self.log.payload(i), self.log.offsets[i])
        elif kind == ZEROED:
            zero_range(fd, self.log.offsets[i], self.log.lengths[i])

    def make(self, image, path):
        """Writes the image's disk to path."""
        keys = [c[0] for c in self.checkpoints]
        n = bisect.bisect_right(keys, image.durable) - 1
        applied, source = self.checkpoints[n]
        if source is None:
            with open(path, "wb") as f:
                f.truncate(DISK_BYTES)
        else:
            copy_sparse(source, path)
        fd = os.open(path, os.O_RDWR)
        try:
            for i in range(applied, image.durable):
                self._apply(fd, i)
            if image.variant == "complete" or (image.variant == "partial" and image.kept is None):
                for i in range(image.durable, image.served):
                    self._apply(fd, i)
            elif image.variant == "partial":
                for keep, (offset, data, length) in zip(image.kept, self.log.pieces(image.durable, image.served)):
                    if not keep:
                        continue
                    if data is None:
                        zero_range(fd, offset, length)
                    else:
                        os.pwrite(fd, data, offset)
        finally:
            os.close(fd)


def copy_sparse(source, target):
    code, out = run(["cp", "--sparse=always", source, target], bound=120)
    if code != 0:
        raise RuntimeError("cp %s: %s" % (source, out))


@contextlib.contextmanager
def mounted_image(path, mount_point):
    """e2fsck -fy on the image file, then a loop mount of it at mount_point
    for the block: yields (e2fsck's exit code, its output). Unmounted on
    the way out, its loop device freed with it."""
    code, out = run(["e2fsck", "-fy", path], bound=300)
    os.makedirs(mount_point, exist_ok=True)
    mcode, mout = run(["mount", "-o", "loop", "-t", "ext4", path, mount_point])
    if mcode != 0:
        raise RuntimeError("mount failed after e2fsck (exit %d): %s\n%s" % (code, mout.strip(), out[-2000:]))
    try:
        yield code, out
    finally:
        if not unmount(mount_point):
            raise RuntimeError("cannot unmount the image at %s" % mount_point)
