// Helpers of the ketril tests: Standard MIDI Files built from bytes, a
// scratch directory, running build/ketril as a child process, and the
// fixed texts that frame every listing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ketril_test {

using Bytes = std::vector<unsigned char>;

inline Bytes bytes(std::initializer_list<int> list)
{
    Bytes b;
    for (int v : list)
        b.push_back(static_cast<unsigned char>(v));
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline void put_be(Bytes &b, unsigned value, int n)
{
    for (int i = n - 1; i >= 0; i--)
        b.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline Bytes header_chunk(int format, int ntracks, int division = 96, unsigned hdrlen = 6)
{
    Bytes b = text("MThd");
    put_be(b, hdrlen, 4);
    put_be(b, format, 2);
    put_be(b, ntracks, 2);
    put_be(b, division, 2);
    for (unsigned i = 6; i < hdrlen; i++)
        b.push_back(0);
    return b;
}

inline Bytes track_chunk(const Bytes &data)
{
    Bytes b = text("MTrk");
    put_be(b, static_cast<unsigned>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A whole file: header, then one track chunk per entry.
inline Bytes smf(int format, const std::vector<Bytes> &tracks, int division = 96)
{
    Bytes b = header_chunk(format, static_cast<int>(tracks.size()), division);
    for (const Bytes &t : tracks) {
        Bytes c = track_chunk(t);
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// End of Track after a delta-time of 0.
inline Bytes eot() { return bytes({0x00, 0xFF, 0x2F, 0x00}); }

// What every run prints on standard error first.
inline const std::string copyright =
    "ketril: Copyright (C) the KORU developers. MIDI file event lister.\n";

inline std::string listing_head(int format, int ntracks)
{
    return "loadMIDI...done\nMidi Format:        " + std::to_string(format) +
           "\nNumber of Tracks:   " + std::to_string(ntracks) + "\n";
}

// The 33 counter lines; entries not given are 0.
inline std::string counters(const std::map<int, int> &nonzero = {})
{
    std::string s;
    for (int k = 0; k <= 32; k++) {
        auto it = nonzero.find(k);
        s += "NoteCount[" + std::to_string(k) + "] = " +
             std::to_string(it == nonzero.end() ? 0 : it->second) + "\n";
    }
    return s;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const Bytes &data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A scratch directory of its own for each test.
class ScratchDir {
public:
    ScratchDir()
    {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ketril-test-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) != nullptr)
            path_ = buf.data();
    }
    ~ScratchDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const Bytes &data) const
    {
        std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
        write_file(file(name), data);
    }

private:
    std::string path_;
};

struct Result {
    std::string out;
    std::string err;
    int status = -1;        // exit status, or -1 when the child did not exit
    int signal = 0;         // the signal that ended it, if any
};

inline std::string ketril_path() { return std::string(KORU_BINARY_DIR) + "/ketril"; }

// Runs build/ketril with the arguments in the directory cwd; standard
// output and error are caught whole.  A child still running after
// limit_s seconds is ended by SIGALRM (a hang shows as that signal).
// `input`: a file given to it as stdin ("": the test's own).
inline Result run_ketril(const std::vector<std::string> &args, const std::string &cwd,
                         unsigned limit_s = 60, const std::string &input = "")
{
    Result r;
    char outname[] = "/tmp/ketril-out-XXXXXX";
    char errname[] = "/tmp/ketril-err-XXXXXX";
    int outfd = mkstemp(outname);
    int errfd = mkstemp(errname);
    if (outfd < 0 || errfd < 0)
        return r;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(outfd, 1);
        dup2(errfd, 2);
        if (!input.empty()) {
            int in = open(input.c_str(), O_RDONLY);
            if (in < 0)
                _exit(126);
            dup2(in, 0);
        }
        std::vector<char *> argv;
        std::string prog = ketril_path();
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        alarm(limit_s);         // kept across exec
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    close(outfd);
    close(errfd);
    r.out = read_file(outname);
    r.err = read_file(errname);
    unlink(outname);
    unlink(errname);
    return r;
}

// Runs fn with standard output caught into a string (in this process).
inline std::string capture_stdout(const std::function<void()> &fn)
{
    char name[] = "/tmp/ketril-cap-XXXXXX";
    int fd = mkstemp(name);
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::string s = read_file(name);
    unlink(name);
    return s;
}

}  // namespace ketril_test
