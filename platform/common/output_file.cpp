// output_file.cpp - output files written as new files and put in place
// when complete.
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace vpc {

namespace {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name stands for: the end of its chain of symbolic links,
// whether that exists or not (a dangling link names the file to make).
// A name of something that is not a regular file is kept as given: the
// links of /dev/stdout and /proc/self/fd lead to pipes that have no path.
std::string target_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return path;
        std::string found = path;
        if (char* real = realpath(path.c_str(), nullptr)) {
            found = real;
            free(real);
        }
        return found;
    }
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char link[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        const std::string to(link, std::size_t(n));
        p = to[0] == '/' ? to : folder_of(p) + "/" + to;
    }
    return p;
}

mode_t new_file_mode() {
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

// Why `target` (the end of the links) cannot be written as an output, or
// 0.  A regular file is opened for writing (not truncated) to learn
// whether the user may write it, as a shell's redirection would; a new
// file needs a folder it may write.
int target_error(const std::string& target, const struct stat* st) {
    if (st && S_ISDIR(st->st_mode)) return EISDIR;
    if (st && S_ISREG(st->st_mode)) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno;
        ::close(fd);
    } else if (st) {
        return access(target.c_str(), W_OK) == 0 ? 0 : errno;
    }
    return access(folder_of(target).c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// A temporary name beside `final`: ".NAME" and a suffix of `suffix`'s
// length, the name shortened so that the whole fits in a folder entry.
std::string temporary_name(const std::string& final, const char* suffix) {
    std::string name = name_of(final);
    const std::size_t room = NAME_MAX - 1 - std::strlen(suffix);
    if (name.size() > room) name.resize(room);
    return folder_of(final) + "/." + name + suffix;
}

// Temporary names that exist now, so that a signal that ends the program
// early can remove them.  Never destroyed: used until the process ends.
struct Temporaries {
    std::mutex mutex;
    std::vector<std::string> names;
    bool closed = false;
};
Temporaries& temporaries() {
    static Temporaries* t = new Temporaries;
    return *t;
}

void forget_temporary(const std::string& name) {
    Temporaries& t = temporaries();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (std::size_t i = 0; i < t.names.size(); ++i)
        if (t.names[i] == name) {
            t.names.erase(t.names.begin() + long(i));
            break;
        }
}

// Nameless files are linked in through /proc; without it they are not used.
bool can_link_nameless() { return access("/proc/self/fd", X_OK) == 0; }

// The program is stopping: a blocked stream write stops waiting for ever.
// The pipe wakes a write that is waiting already.
struct Stopping {
    std::atomic<bool> on{false};
    int pipe[2] = {-1, -1};
    Stopping() {
        if (::pipe2(pipe, O_CLOEXEC) != 0) pipe[0] = pipe[1] = -1;
    }
};
Stopping& stopping() {
    static Stopping* s = new Stopping;   // never destroyed: used until the end
    return *s;
}

}  // namespace

void stop_blocked_writes() {
    Stopping& s = stopping();
    if (s.on.exchange(true)) return;
    if (s.pipe[1] >= 0) {
        const char b = 1;
        ssize_t ignored = ::write(s.pipe[1], &b, 1);
        (void)ignored;
    }
}

// Each write is at most PIPE_BUF bytes once poll() found room: a pipe
// takes it whole without blocking.  Until the program stops, the wait has
// no end (as a shell's cat waits); after, a reader that takes nothing for
// kStalledReaderMs has stopped reading, and the stream ends there.
long OutputFile::stream_write(void* cookie, const char* data, std::size_t bytes) {
    OutputFile& self = *static_cast<OutputFile*>(cookie);
    Stopping& s = stopping();
    std::size_t done = 0;
    while (done < bytes && !self.stalled_) {
        const bool stopping_now = s.on.load();
        pollfd p[2] = {{self.fd_, POLLOUT, 0}, {s.pipe[0], POLLIN, 0}};
        const int r = poll(p, stopping_now || s.pipe[0] < 0 ? 1 : 2, stopping_now ? kStalledReaderMs : -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return done ? long(done) : -1;
        if (r == 0) {
            self.stalled_ = true;
            break;
        }
        if (p[0].revents == 0) continue;   // only the stop: wait again, with its limit
        const std::size_t chunk = std::min<std::size_t>(bytes - done, PIPE_BUF);
        const ssize_t n = ::write(self.fd_, data + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? long(done) : -1;
        done += std::size_t(n);
        self.streamed_ += std::size_t(n);
    }
    if (done < bytes && done == 0) {
        errno = EPIPE;
        return -1;
    }
    return long(done);
}

int OutputFile::stream_close(void* cookie) {
    OutputFile& self = *static_cast<OutputFile*>(cookie);
    return ::close(self.fd_);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, const std::string& label, std::string& error) {
    discard();
    path_ = path;
    label_ = label;
    errno_ = 0;
    short_.clear();
    done_ = false;
    temp_.clear();
    nameless_ = false;
    seekable_ = true;
    fd_ = -1;
    final_ = target_of(path);
    struct stat st;
    const bool exists = stat(final_.c_str(), &st) == 0;
    int fd = -1;
    int e = target_error(final_, exists ? &st : nullptr);
    if (e == 0 && exists && !S_ISREG(st.st_mode)) {
        fd = ::open(final_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) e = errno;
        else seekable_ = lseek(fd, 0, SEEK_CUR) >= 0;
    } else if (e == 0) {
        const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
        if (can_link_nameless())
            fd = ::open(folder_of(final_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            nameless_ = true;
        } else {
            Temporaries& t = temporaries();
            std::lock_guard<std::mutex> lock(t.mutex);
            std::string name = temporary_name(final_, ".XXXXXX");
            fd = t.closed ? -1 : mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0) {
                e = t.closed ? EINTR : errno;
            } else {
                temp_ = name;
                t.names.push_back(name);
            }
        }
        if (fd >= 0) fchmod(fd, mode);
    }
    stalled_ = false;
    streamed_ = 0;
    if (fd >= 0 && !seekable_) {
        fd_ = fd;
        cookie_io_functions_t io{};
        io.write = [](void* c, const char* d, std::size_t n) -> ssize_t { return stream_write(c, d, n); };
        io.close = stream_close;
        file_ = fopencookie(this, "wb", io);
        if (!file_) {
            e = errno;
            ::close(fd);
        }
    } else if (fd >= 0) {
        file_ = fdopen(fd, "wb");
        if (!file_) {
            e = errno;
            ::close(fd);
            discard();
        }
    }
    if (!file_) {
        error = label_ + ": cannot create '" + path_ + "': " + std::strerror(e ? e : EIO);
        return false;
    }
    fd_ = fd;
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    return true;
}

void OutputFile::report_failure(int err) {
    if (errno_ == 0) errno_ = err ? err : EIO;
}

void OutputFile::cut_short(const std::string& why) {
    if (short_.empty()) short_ = why;
}

void OutputFile::write(const void* data, std::size_t bytes) {
    if (!file_ || bytes == 0) return;
    if (std::fwrite(data, 1, bytes, file_) != bytes) report_failure(errno);
}

void OutputFile::write_at(long offset, const void* data, std::size_t bytes) {
    if (!file_) return;
    if (std::fflush(file_) != 0 || std::fseek(file_, offset, SEEK_SET) != 0) {
        report_failure(errno);
        return;
    }
    write(data, bytes);
    if (std::fseek(file_, 0, SEEK_END) != 0) report_failure(errno);
}

// Gives the new file its name: a nameless file is linked in under a
// temporary name first (a link cannot replace a file), then renamed.
bool OutputFile::put_in_place() {
    if (nameless_) {
        const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_);
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        unsigned long seed = (unsigned long)ts.tv_nsec ^ ((unsigned long)getpid() << 16);
        std::string name;
        for (int tries = 0;; ++tries) {
            char suffix[8] = ".";
            for (int i = 1; i < 7; ++i) {
                seed = seed * 6364136223846793005ul + 1442695040888963407ul;
                suffix[i] = kLetters[(seed >> 33) % 62];
            }
            name = temporary_name(final_, suffix);
            if (linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST || tries == 100) {
                report_failure(errno);
                return false;
            }
        }
        nameless_ = false;
        if (rename(name.c_str(), final_.c_str()) != 0) {
            report_failure(errno);
            unlink(name.c_str());
            return false;
        }
        return true;
    }
    if (!temp_.empty()) {
        if (rename(temp_.c_str(), final_.c_str()) != 0) {
            report_failure(errno);
            return false;
        }
        forget_temporary(temp_);
        temp_.clear();
    }
    return true;
}

bool OutputFile::finish_rename(std::string& error) {
    if (!done_ && !errno_) put_in_place();
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        forget_temporary(temp_);
        temp_.clear();
    }
    nameless_ = false;
    done_ = true;
    if (stalled_) {
        error = label_ + ": '" + path_ + "' is incomplete: its reader stopped reading, so the stream ends after " +
                std::to_string(streamed_) + " bytes";
        return false;
    }
    if (errno_) {
        error = label_ + ": cannot write '" + path_ + "': " + std::strerror(errno_);
        return false;
    }
    if (!short_.empty()) {
        error = label_ + ": '" + path_ + "' is incomplete: " + short_;
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (done_ || !file_) return finish_rename(error);
    if (std::fflush(file_) != 0 || std::ferror(file_)) report_failure(errno);
    // A nameless file is linked in while its descriptor is open.
    if (nameless_ && !errno_) put_in_place();
    if (std::fclose(file_) != 0) report_failure(errno);
    file_ = nullptr;
    return finish_rename(error);
}

bool OutputFile::commit_open(std::string& error) {
    if (done_ || !file_) return finish_rename(error);
    if (std::ferror(file_)) report_failure(EIO);
    return finish_rename(error);
}

void OutputFile::close_stream() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    nameless_ = false;
}

void OutputFile::discard() {
    close_stream();
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        forget_temporary(temp_);
    }
    temp_.clear();
}

bool output_creatable(const std::string& path, const std::string& label, std::string& error) {
    const std::string target = target_of(path);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    const int e = target_error(target, exists ? &st : nullptr);
    if (e == 0) return true;
    error = label + ": cannot create '" + path + "': " + std::strerror(e);
    return false;
}

bool same_file(const std::string& path, const std::string& other) {
    struct stat a, b;
    return stat(path.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool same_output(const std::string& path, const std::string& other) {
    const std::string a = target_of(path), b = target_of(other);
    struct stat sa, sb;
    const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
    if (ea || eb)
        return ea && eb && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode);
    // Neither exists yet: the same name in the same folder.
    auto where = [](const std::string& p) {
        std::string folder = folder_of(p);
        if (char* real = realpath(folder.c_str(), nullptr)) {
            folder = real;
            free(real);
        }
        return folder + "/" + name_of(p);
    };
    return where(a) == where(b);
}

void remove_temporary_files() {
    Temporaries& t = temporaries();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.closed = true;   // no temporary name is made after this
    for (const std::string& name : t.names) unlink(name.c_str());
    t.names.clear();
}

}  // namespace vpc
