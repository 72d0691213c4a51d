// The collector of unwaited children: each adopted child is watched through a pidfd, all of them
// in one poll together with an eventfd that wakes the thread for new children and for stopping.
// A system without pidfds (before Linux 5.3) gets a one-second sweep with WNOHANG instead.
#include "platform/child_reaper.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/pidfd.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Collects the child when it has ended; true when it is gone (collected now, or by the host).
bool CollectIfEnded(pid_t pid, int handle) {
    int32_t exitCode = 0;
    return CollectChildIfEnded(pid, handle, exitCode) || errno != EAGAIN;
}

// Set for good once the collector has been destroyed at unload: a child let go after that (by
// another global's destructor) gets only a last look.
std::atomic<bool> g_reaperGone{false};

class ChildReaper;
// The collector while it exists, for the fork handlers.
std::atomic<ChildReaper*> g_reaper{nullptr};

class ChildReaper {
public:
    // A host may fork (without exec) while the collector's thread holds the mutex: the child
    // would find it held for good. The mutex is taken around every fork of the process instead,
    // and in the child the parent's thread, children and eventfd are let go.
    ChildReaper() {
        ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
        g_reaper = this;
    }

    ~ChildReaper() {
        g_reaper = nullptr;
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ForgetTheParentsThread();
            stopping_ = true;
            thread = std::move(thread_);
        }
        Wake();
        if (thread.joinable()) thread.join();
        for (const Child& child : children_) CollectIfEnded(child.pid, child.handle.Get());
        g_reaperGone = true;
    }

    void Adopt(pid_t pid, UniqueFd handle) {
        if (CollectIfEnded(pid, handle.Get())) return;
        Child child{pid, std::move(handle)};
        std::lock_guard<std::mutex> lock(mutex_);
        ForgetTheParentsThread();
        if (stopping_) return;
        if (!wake_) {
            wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!wake_) return;  // no thread can be told: the child is collected at unload
        }
        children_.push_back(std::move(child));
        if (!running_) {
            if (thread_.joinable()) thread_.join();  // a thread that ended by itself
            try {
                thread_ = std::thread([this] { Run(); });
                owner_ = ::getpid();
                running_ = true;
            } catch (...) {
                // Without a thread the child is collected at the next adoption or at unload.
            }
        } else {
            Wake();
        }
    }

    bool Running() {
        std::lock_guard<std::mutex> lock(mutex_);
        // A thread found ended is joined here already, not only at the next adoption.
        if (!running_ && thread_.joinable() && owner_ == ::getpid()) thread_.join();
        return running_;
    }

private:
    struct Child {
        pid_t pid;
        UniqueFd handle;  // not valid where the system has no pidfds
    };

    // A thread that ended by itself is joined before the fork, so that no child holds an ended
    // thread of the parent's that it could neither join nor let go.
    static void BeforeFork() {
        ChildReaper* reaper = g_reaper.load();
        if (reaper == nullptr) return;
        reaper->mutex_.lock();
        if (!reaper->running_ && reaper->thread_.joinable()) reaper->thread_.join();
    }
    static void AfterForkInParent() {
        if (ChildReaper* reaper = g_reaper.load()) reaper->mutex_.unlock();
    }
    static void AfterForkInChild() {
        if (ChildReaper* reaper = g_reaper.load()) {
            reaper->ForgetTheParentsThread();
            reaper->mutex_.unlock();
        }
    }

    // In a child that a host forked (without exec) from a process whose collector had run, the
    // thread object, the eventfd and the children are the parent's: the thread does not exist
    // here, and its object may name a thread that this child starts later (the system reuses an
    // ended thread's record), so it is neither joined nor detached but let go; the parent's
    // children are not this child's to collect. Called with the mutex held.
    void ForgetTheParentsThread() {
        if (owner_ == 0 || owner_ == ::getpid()) return;
        new (&thread_) std::thread();  // the parent's object, let go without a join
        owner_ = 0;
        running_ = false;
        children_.clear();
        wake_.Reset();
    }

    void Wake() {
        if (!wake_) return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    }

    void Run() {
        for (;;) {
            bool sweep = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Children that ended are collected; the rest stay watched.
                std::erase_if(children_, [](const Child& child) {
                    return CollectIfEnded(child.pid, child.handle.Get());
                });
                if (stopping_ || children_.empty()) {
                    running_ = false;
                    return;
                }
                watched_.assign(1, pollfd{wake_.Get(), POLLIN, 0});
                for (const Child& child : children_) {
                    if (child.handle) {
                        watched_.push_back(pollfd{child.handle.Get(), POLLIN, 0});
                    } else {
                        sweep = true;
                    }
                }
            }
            const int timeout = sweep ? 1000 : -1;
            if (::poll(watched_.data(), watched_.size(), timeout) > 0 && watched_[0].revents != 0) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t got = ::read(wake_.Get(), &count, sizeof count);
            }
        }
    }

    std::mutex mutex_;
    std::vector<Child> children_;
    // The thread's poll list, set under the mutex. It is the collector's, not a local of the
    // thread's: in a child forked meanwhile the thread is gone, and a block that only its stack
    // named would be lost there (a leak checker in the child reports it); here the collector
    // still holds it, and the child's own thread takes it over.
    std::vector<pollfd> watched_;
    UniqueFd wake_;
    std::thread thread_;
    pid_t owner_ = 0;  // the process that started thread_
    bool running_ = false;
    bool stopping_ = false;
};

ChildReaper& Reaper() {
    static ChildReaper reaper;
    return reaper;
}

}  // namespace

void AdoptUnwaitedChild(pid_t pid, UniqueFd handle) {
    if (pid <= 0) return;
    if (g_reaperGone) {
        CollectIfEnded(pid, handle.Get());
        return;
    }
    Reaper().Adopt(pid, std::move(handle));
}

bool ChildReaperRunning() {
    return !g_reaperGone && Reaper().Running();
}

}  // namespace platform
