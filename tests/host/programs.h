// programs.h - running the programs (zimpa, midiplay) as a user would, for
// the host's tests: arguments, environment, stdin from /dev/null (no
// terminal: its end reads as ESC), in a folder of the test's own.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include "files.h"

namespace hosttest {

// A child's end as waitpid() reports it (`status`): its exit status, or
// 1000 + the signal that ended it.
inline int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return -1;
}

// Waits for a child: its exit_code().
inline int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return exit_code(status);
}

struct Outcome {
    int status = -1;   // exit status, or 1000 + signal
    std::string err;   // what it said on stderr
    long max_rss_kb = 0;   // the most memory it held
};

// How a program is started beyond its arguments and environment.
struct RunAs {
    std::vector<int> closed;   // of descriptors 0-2, those it starts without
    uid_t user = 0;            // when not 0 (and the test runs as root), its user
    int input = -1;            // when not -1, its standard input (else /dev/null)
    int output = -1;           // when not -1, its standard output and error
};

// Starts build/PROGRAM in `cwd` with `args` and `env` ("NAME=value") added
// to an environment with KORU_AUDIO=none and KORU_CARD=sb16, stdout to
// /dev/null and stderr into cwd/.stderr, without waiting for it.
inline pid_t start_program(const std::string& program, const std::string& cwd, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}, const RunAs& as = {}) {
    const std::string errfile = cwd + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(as.input >= 0 ? as.input : null, 0);
        dup2(null, 1);
        const int err = ::open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (as.output >= 0) {
            dup2(as.output, 1);
            dup2(as.output, 2);
        }
        if (null > 2) ::close(null);
        if (err > 2) ::close(err);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (as.user && getuid() == 0 && setuid(as.user) != 0) _exit(126);
        for (int fd : as.closed) ::close(fd);
        setenv("KORU_AUDIO", "none", 1);
        setenv("KORU_CARD", "sb16", 1);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        const std::string path = std::string(KORU_BINARY_DIR) + "/" + program;
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    if (as.input >= 0) ::close(as.input);   // the child holds it now
    if (as.output >= 0) ::close(as.output);
    return pid;
}

// Runs build/PROGRAM as start_program() starts it, and waits for it.
inline Outcome run_program(const std::string& program, const std::string& cwd, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}, const RunAs& as = {}) {
    const std::string errfile = cwd + "/.stderr";
    const pid_t pid = start_program(program, cwd, args, env, as);
    Outcome r;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.status = exit_code(status);
    r.max_rss_kb = usage.ru_maxrss;
    const auto bytes = read_file(errfile);
    r.err.assign(bytes.begin(), bytes.end());
    ::unlink(errfile.c_str());
    return r;
}

// A fresh empty folder for one case.
inline std::string fresh_dir(const std::string& name) {
    const std::string dir = temp_path(name);
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") ::unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
    ::mkdir(dir.c_str(), 0777);
    return dir;
}

// The names in a folder (hidden ones included).
inline std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

inline void copy_file(const std::string& from, const std::string& to) { write_bytes(to, read_file(from)); }

// Lines of `text` that contain `what`.
inline int lines_with(const std::string& text, const std::string& what) {
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (text.substr(at, nl - at).find(what) != std::string::npos) ++n;
        at = nl + 1;
    }
    return n;
}

}  // namespace hosttest
