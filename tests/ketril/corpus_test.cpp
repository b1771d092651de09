// Robustness: every file of the MIDI corpus, and every file that fuzzing
// once found to break the reader, lists without a crash or a hang.
#include <dirent.h>

#include <algorithm>

#include "ketril_test_util.h"
#include "corpus_dir.h"

using namespace ketril_test;

namespace {

std::vector<std::string> files_in(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n[0] != '.' && n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file lists to its end (status 0) or is refused by the loader (255);
// no signal, no hang past the bound, no sanitizer report.
void expect_lists_cleanly(const std::string &dir, const std::string &name)
{
    Result r = run_ketril({name}, dir, 30);
    EXPECT_EQ(r.signal, 0) << name << ": ended by signal " << r.signal;
    EXPECT_TRUE(r.status == 0 || r.status == 255) << name << ": status " << r.status;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << name << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << name << "\n" << r.err;
    if (r.status == 0)
        EXPECT_NE(r.out.find("End of Song\nNoteCount[0] = 0\n"), std::string::npos) << name;
    else
        EXPECT_NE(r.out.find("loadMIDI failed\nparsesong failed\n"), std::string::npos) << name;
}

TEST(KetrilRobustness, EveryCorpusFileLists)
{
    const std::string dir = corpus_dir() + "/midi";
    std::vector<std::string> names = files_in(dir, "");     // .mid, .midi, .kar
    if (names.empty())
        GTEST_SKIP() << "no corpus at " << dir;
    for (const std::string &n : names)
        expect_lists_cleanly(dir, n);
}

TEST(KetrilRobustness, FuzzerFindsList)
{
    const std::string dir = std::string(KORU_SOURCE_DIR) + "/tests/ketril/regress";
    for (const std::string &n : files_in(dir, ".mid"))
        expect_lists_cleanly(dir, n);
}

}  // namespace
