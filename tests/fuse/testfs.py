#!/usr/bin/python3
# A small file system in memory, mounted through FUSE, for the tests of the program's faults:
# it can report absurd figures of its room, fail writes with EIO past a number of bytes, fail
# the close of a file, or let writes hang for good, as a stuck network or FUSE file system does.
#   testfs.py MOUNTPOINT [--absurd-figures] [--eio-after BYTES] [--failing-close]
#                        [--hang-after BYTES] [--lose-after BYTES]
# --lose-after: a file's writes past BYTES of it are taken and not stored, without a word.
# Runs in the foreground until unmounted; says "mounted" on standard output once it serves, and
# "hanging" as a write starts to hang.
import argparse
import errno
import stat
import sys
import threading
import time

import fusepy as fuse


class TestFS(fuse.Operations):
    def __init__(self, args):
        self.args = args
        self.files = {}  # name -> bytearray
        self.changed = {}  # name -> the time of its last change, as a disk's file system keeps it
        self.written = 0
        self.now = time.time()

    def _name(self, path):
        name = path.lstrip("/")
        if "/" in name:
            raise fuse.FuseOSError(errno.ENOENT)
        return name

    def getattr(self, path, fh=None):
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o777, st_nlink=2, st_size=0,
                        st_atime=self.now, st_mtime=self.now, st_ctime=self.now)
        name = self._name(path)
        if name not in self.files:
            raise fuse.FuseOSError(errno.ENOENT)
        size = len(self.files[name])
        changed = self.changed.get(name, self.now)
        return dict(st_mode=stat.S_IFREG | 0o666, st_nlink=1, st_size=size,
                    st_blocks=(size + 511) // 512,
                    st_atime=self.now, st_mtime=changed, st_ctime=changed)

    def readdir(self, path, fh):
        return [".", ".."] + list(self.files)

    def create(self, path, mode, fi=None):
        self.files[self._name(path)] = bytearray()
        self.changed[self._name(path)] = time.time()
        return 0

    def open(self, path, flags):
        if self._name(path) not in self.files:
            raise fuse.FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        return bytes(self.files[self._name(path)][offset:offset + size])

    def write(self, path, data, offset, fh):
        if self.args.hang_after is not None and self.written + len(data) > self.args.hang_after:
            print("hanging", flush=True)
            threading.Event().wait()  # for good
        if self.args.eio_after is not None and self.written + len(data) > self.args.eio_after:
            raise fuse.FuseOSError(errno.EIO)
        content = self.files[self._name(path)]
        if self.args.lose_after is not None and offset + len(data) > self.args.lose_after:
            return len(data)
        if offset > len(content):
            content.extend(b"\0" * (offset - len(content)))
        content[offset:offset + len(data)] = data
        self.changed[self._name(path)] = time.time()
        self.written += len(data)
        return len(data)

    def truncate(self, path, length, fh=None):
        content = self.files[self._name(path)]
        del content[length:]
        content.extend(b"\0" * (length - len(content)))
        self.changed[self._name(path)] = time.time()

    def unlink(self, path):
        del self.files[self._name(path)]

    def flush(self, path, fh):
        if self.args.failing_close:
            raise fuse.FuseOSError(errno.EIO)
        return 0

    def statfs(self, path):
        if self.args.absurd_figures:
            blocks = 1 << 62  # free bytes past 2^64
            return dict(f_bsize=4096, f_frsize=4096, f_blocks=blocks, f_bfree=blocks,
                        f_bavail=blocks, f_namemax=255)
        return dict(f_bsize=4096, f_frsize=4096, f_blocks=1 << 20, f_bfree=1 << 19,
                    f_bavail=1 << 19, f_namemax=255)

    def init(self, path):
        print("mounted", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mountpoint")
    parser.add_argument("--absurd-figures", action="store_true")
    parser.add_argument("--eio-after", type=int)
    parser.add_argument("--failing-close", action="store_true")
    parser.add_argument("--hang-after", type=int)
    parser.add_argument("--lose-after", type=int)
    args = parser.parse_args()
    fuse.FUSE(TestFS(args), args.mountpoint, foreground=True, nothreads=False,
              default_permissions=True)


if __name__ == "__main__":
    sys.exit(main())
