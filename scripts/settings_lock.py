"""settings_lock: changes an ini file that shelfcore also writes, under its writers' lock.

change(path, edit) replaces the file's text by edit(text) as shelfcore's own writers do, or
raises TimeoutError, changing nothing, when it could not have the lock within 10 seconds. Standard
library only; Linux. See docs/settings-files.md.
"""
import ctypes
import errno
import fcntl
import os
import re
import resource
import secrets
import stat
import string
import struct
import time

WAIT = 10.0  # seconds: shelfcore waits this long at most for its locks, and so does this
_LETTERS = string.ascii_letters + string.digits
_libc = ctypes.CDLL(None, use_errno=True)
_libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64]
_KEEP_SIZE = 1  # FALLOC_FL_KEEP_SIZE


def _wait_for(take, deadline):
    while True:
        try:
            return take()
        except OSError as error:
            if error.errno not in (errno.EAGAIN, errno.EACCES):
                raise
            if time.monotonic() >= deadline:
                raise TimeoutError("the lock was held for %g seconds" % WAIT) from error
        time.sleep(0.002)


def _lock(path, deadline):
    """The file at path (a link followed), open for reading and locked: its descriptor."""
    while True:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            _wait_for(lambda: fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB), deadline)
            held, named = os.fstat(fd), os.stat(path)
        except BaseException:
            os.close(fd)
            raise
        if (held.st_dev, held.st_ino) == (named.st_dev, named.st_ino):
            return fd
        os.close(fd)  # a new copy took the name while this waited: lock that one


def _write_all(fd, data):
    done = 0
    while done < len(data):
        done += os.pwrite(fd, data[done:], done)


def _remove_left_copies(folder, name, held):
    """Removes the whole copies that stopped writers left: .NAME.XXXXXX, six letters or digits."""
    left = re.compile(re.escape("." + name + ".") + "[A-Za-z0-9]{6}")
    try:
        entries = [entry for entry in os.scandir(folder) if left.fullmatch(entry.name)]
    except OSError:
        return  # a folder this program may not read
    for entry in entries:
        try:
            info = entry.stat(follow_symlinks=False)
            same = (info.st_dev, info.st_ino) == (held.st_dev, held.st_ino)
            if stat.S_ISREG(info.st_mode) and info.st_nlink == 1 and not same:
                os.unlink(entry.path)
        except OSError:
            pass  # another user's copy in a sticky folder is theirs to remove


def _attributes(fd):
    try:
        return os.listxattr(fd)
    except OSError as error:
        if error.errno != errno.ENOTSUP:
            raise
        return []  # a file system without extended attributes


def _carry(held_fd, held, made):
    """Gives the copy the file's owner, group, access list, other attributes and mode."""
    os.fchown(made, held.st_uid, held.st_gid)
    wanted = _attributes(held_fd)
    for extra in set(_attributes(made)) - set(wanted):  # an access list the folder gave it
        os.removexattr(made, extra)
    for attribute in wanted:
        os.setxattr(made, attribute, os.getxattr(held_fd, attribute))
    os.fchmod(made, stat.S_IMODE(held.st_mode))
    if stat.S_IMODE(os.fstat(made).st_mode) != stat.S_IMODE(held.st_mode):
        raise PermissionError(errno.EPERM, "the set-group-id bit did not carry over")


def _flush_folder(folder):
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return  # a folder this program may not read
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _replace(target, held_fd, held, data):
    """Renames a whole copy that carries all but the text over the file, and flushes the folder;
    False where no copy can be made, carry all of it or take the name: the write goes in place."""
    folder, name = os.path.split(target)
    suffix = "".join(secrets.choice(_LETTERS) for _ in range(6))
    made_path = os.path.join(folder, ".%s.%s" % (name, suffix))
    try:
        made = os.open(made_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    except OSError as error:
        if error.errno in (errno.EACCES, errno.EPERM, errno.EROFS):
            return False  # a folder that takes no new file
        raise
    try:
        _write_all(made, data)
        try:
            _carry(held_fd, held, made)
        except OSError:
            return False  # another owner or group, an attribute this program may not set
        os.fsync(made)
        os.close(made)
        made = -1
        os.rename(made_path, target)
        made_path = None
    except OSError as error:
        if error.errno in (errno.EACCES, errno.EPERM):
            return False  # a sticky folder refuses the rename over another user's file
        raise
    finally:
        if made >= 0:
            os.close(made)
        if made_path:
            os.unlink(made_path)
    _flush_folder(folder)
    return True


def _rewrite_in_place(target, old, data, deadline):
    """Rewrites the file where it is, holding the readers' lock exclusively meanwhile, with one
    write that leaves the old text or the new one: room for a longer text is reserved first
    without a change of size; a shorter one is carried to the old length by spaces, then cut."""
    fd = os.open(target, os.O_WRONLY | os.O_CLOEXEC)
    try:
        # A struct flock of 64-bit Linux: F_WRLCK from 0 with length 0 (the whole file), pid 0.
        whole = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        _wait_for(lambda: fcntl.fcntl(fd, fcntl.F_OFD_SETLK, whole), deadline)
        if len(data) > len(old) and _libc.fallocate(fd, _KEEP_SIZE, 0, len(data)) != 0:
            error = ctypes.get_errno()
            if error not in (errno.EOPNOTSUPP, errno.ENOSYS):
                raise OSError(error, os.strerror(error))  # a full disk, before any change
        try:
            _write_all(fd, data + b" " * (len(old) - len(data)))
            os.ftruncate(fd, len(data))
            os.fsync(fd)
        except OSError:
            _write_all(fd, old)  # a disk that took only part of it: the old text back
            os.ftruncate(fd, len(old))
            raise
    finally:
        os.close(fd)  # lets the record lock go


def change(path, edit):
    """Replaces the text of the ini file at path by edit(text), under the writers' lock."""
    deadline = time.monotonic() + WAIT  # one for every wait of the change together
    fd = _lock(path, deadline)
    try:
        chunks = []
        while chunk := os.read(fd, 65536):
            chunks.append(chunk)
        old = b"".join(chunks)
        # Spaces at the very end are what a stopped rewrite in place left: not carried on.
        text = old.rstrip(b" ").decode("utf-8", "surrogateescape")
        data = edit(text).encode("utf-8", "surrogateescape")
        target = os.path.realpath(path)
        held = os.fstat(fd)
        # What the library refuses too: a file that this program may not write (a copy renamed over
        # it would change it all the same), and a write that the file size limit would cut.
        if not os.access(target, os.W_OK, effective_ids=True):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), target)
        limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
        if limit != resource.RLIM_INFINITY and max(len(data), len(old)) > limit:
            raise OSError(errno.EFBIG, os.strerror(errno.EFBIG), target)
        _remove_left_copies(os.path.dirname(target), os.path.basename(target), held)
        # A file with a second name is only ever rewritten in place: a copy would take one name.
        if held.st_nlink > 1 or not _replace(target, fd, held, data):
            _rewrite_in_place(target, old, data, deadline)
    finally:
        os.close(fd)  # lets the writers' lock go
