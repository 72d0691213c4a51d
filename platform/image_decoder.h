// Decoding an image in a process of its own. The codecs' memory and time cannot be bounded from
// inside a process, and what a file makes them take is not told by its pixel count (samples per
// pixel, ancillary chunks, scans): so every image is decoded by the decoder program
// (platform/imagedecoder/), started for it and limited by itself (platform/image_protocol.h),
// and only its answer, checked, reaches this process. The checks of an image's bytes before it
// is decoded are platform/image.cpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform::image {

// The size of a decoded image, and how many channels it had (3, or 4 with alpha).
struct DecodedSize {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
};

// Decodes the image that `source` holds from its start (a regular file or memfd, read by the child,
// not here) with gdk-pixbuf's loader of that name, in a child process of the decoder program, and
// gives its size and, when `bgr` is not null, its rows of blue, green and red without padding, top
// row first. The child gets the source as its standard input, a pipe for the answer as its standard
// output, this process's standard error, and no other descriptor; it leads a session of its own,
// ends without SIGCHLD to this process (so a host's handler that collects any child, or SIGCHLD
// ignored, does not take its exit status), and is killed through its process handle when it has not
// ended kDecoderWallSeconds after its start (by its id, while the handle shows it running and not
// collected, where the system refuses that signal). It never outlives this process, whoever holds
// its pipe: the system kills it when the calling thread ends (this process's end, however it comes,
// included), and it ends itself at the same bound where this process cannot act then (stopped). Its
// answer is taken only when it is whole and agrees with itself (header, size within the cap,
// exactly its pixels) and the child ended well; where a host that collects every kind of child
// (__WALL) took its exit status, a whole answer that agrees with itself is taken on its own. The
// decode is done once the decoder has ended and its whole answer is read, even while a child that
// the host forked meanwhile holds a copy of the answer pipe. Nothing is thrown. False with
// LastError: EINVAL when the source is no image, or the decoder died or answered anything
// malformed; EFBIG when the image is over the pixel cap or the source over the byte limit, or the
// decoder reached a limit of its memory or time; ENOMEM when this process has no room for the
// pixels announced; ENOENT when no decoder program may be run (the debugger output says where it
// was looked for, and why a program found there was refused). When the system refuses to start the
// decoder, its own error: EMFILE or ENFILE (no descriptor left for the decoder's pipe or handle),
// EAGAIN (the user's process limit), ENOMEM, or EPERM, ENOSYS and the like (a filter that refuses
// the process handle or the program's run). `bgr` is empty then.
bool DecodeInChild(const char* loader, int source, DecodedSize& size, std::vector<uint8_t>* bgr);

// The decoder program, in the file system's encoding, opened as `program` to be run as that file:
// the file of kDecoderProgramName beside the module that carries this code (the program, or the
// shared library; the module's folder is found once, so that a later change of the working folder
// does not move it), else the one this build made. A place is taken only when no other user could
// have chosen or changed the program there, by the rule of platform/trusted_path.h: every folder
// and link met on the way to it, and the program, belong to root or to this process's effective
// user, and no one else may write them, wherever they lie (unless the folder is sticky, such as
// /tmp, or the group that may write it is its owner's alone, with every member in sight). A program
// that fails this is refused, with a line in the debugger output that says which entry and why, and
// the search goes on. Empty when no place has a program that may run (errno ENOENT; `lookedAt` then
// lists the places), or this process had no descriptor or memory left to look (EMFILE, ENFILE,
// ENOMEM).
std::string FindDecoderProgram(std::string& lookedAt, UniqueFd& program);

}  // namespace platform::image
