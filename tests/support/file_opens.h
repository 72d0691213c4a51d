// Test support: how many times files were opened, by anyone, seen through inotify, for the cases
// and benchmarks that count the reads a piece of code makes. Header-only.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace shelftest {

class FileOpens {
public:
    // Watches each of `paths` (the file a name leads to at this moment).
    explicit FileOpens(const std::vector<std::string>& paths)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // The closes are watched too: the system folds an event into the one before it when both
        // are alike and unread, and an open and a close alternate.
        for (const std::string& path : paths)
            watches_.push_back(::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE));
    }
    ~FileOpens() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    bool Watching() const {
        for (const int watch : watches_)
            if (watch < 0) return false;
        return fd_ >= 0 && !watches_.empty();
    }

    // The opens of each file since the last call, in the order of the paths.
    std::vector<int> Take() {
        std::vector<int> opens(watches_.size(), 0);
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                for (size_t i = 0; i < watches_.size(); ++i)
                    if (event->wd == watches_[i] && (event->mask & IN_OPEN) != 0) ++opens[i];
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int fd_;
    std::vector<int> watches_;
};

}  // namespace shelftest
