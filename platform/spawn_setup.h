// The attributes and file actions of posix_spawn as every starter of programs here sets them up:
// owned by one object, and the child with every signal at its default and none blocked, whatever
// this process ignores or blocks. Header-only.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace platform {

class SpawnSetup {
public:
    // `flags` are further POSIX_SPAWN_ flags (a session of its own: POSIX_SPAWN_SETSID).
    explicit SpawnSetup(short flags = 0) {
        error_ = posix_spawn_file_actions_init(&actions);
        if (error_ != 0) return;
        error_ = posix_spawnattr_init(&attributes);
        if (error_ != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                                 POSIX_SPAWN_SETSIGMASK | flags));
    }
    ~SpawnSetup() {
        if (error_ != 0) return;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the error number of the set-up that failed.
    int Error() const { return error_; }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

private:
    int error_ = 0;
};

}  // namespace platform
