// output_file.cpp - output files written under a temporary name and renamed
// when complete.
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

// The file a name stands for: a symbolic link's target when it resolves.
std::string target_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string s = real;
            free(real);
            return s;
        }
    }
    return path;
}

mode_t new_file_mode() {
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, const std::string& label, std::string& error) {
    discard();
    path_ = path;
    label_ = label;
    errno_ = 0;
    done_ = false;
    temp_.clear();
    final_ = target_of(path);
    struct stat st;
    const bool exists = stat(final_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        file_ = std::fopen(final_.c_str(), "wb");
    } else {
        const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
        std::string name = folder_of(final_) + "/." + name_of(final_) + ".XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd >= 0) {
            fchmod(fd, mode);
            file_ = fdopen(fd, "wb");
            if (!file_) {
                const int e = errno;
                ::close(fd);
                unlink(name.c_str());
                errno = e;
            } else {
                temp_ = name;
            }
        }
    }
    if (!file_) {
        error = label_ + ": cannot create '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    return true;
}

void OutputFile::report_failure(int err) {
    if (errno_ == 0) errno_ = err ? err : EIO;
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

bool OutputFile::finish_rename(std::string& error) {
    if (!errno_ && !temp_.empty()) {
        if (rename(temp_.c_str(), final_.c_str()) != 0) report_failure(errno);
        else temp_.clear();
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
    done_ = true;
    if (errno_) {
        error = label_ + ": cannot write '" + path_ + "': " + std::strerror(errno_);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (done_ || !file_) return finish_rename(error);
    if (std::fflush(file_) != 0 || std::ferror(file_)) report_failure(errno);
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
}

void OutputFile::discard() {
    close_stream();
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

bool output_creatable(const std::string& path, const std::string& label, std::string& error) {
    const std::string target = target_of(path);
    struct stat st;
    int e = 0;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) e = EISDIR;
    else if (exists && !S_ISREG(st.st_mode) && access(target.c_str(), W_OK) != 0) e = errno;
    else if ((!exists || S_ISREG(st.st_mode)) && access(folder_of(target).c_str(), W_OK | X_OK) != 0)
        e = errno;
    if (e == 0) return true;
    error = label + ": cannot create '" + path + "': " + std::strerror(e);
    return false;
}

bool same_file(const std::string& path, const std::string& other) {
    struct stat a, b;
    return stat(path.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace vpc
