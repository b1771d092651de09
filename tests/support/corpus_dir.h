// corpus_dir.h - where the tests and benchmarks find the corpus of real
// MIDI and WAV files, looked up when they run, so that choosing another
// folder rebuilds nothing: the environment's KORU_CORPUS_DIR, else the
// folder the build was configured with (the first line of
// <build>/corpus-dir.txt, which the configure writes), else a
// shared/corpus folder beside the checkout.  The folder may be missing:
// the tests that need it then skip.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

inline std::string corpus_dir()
{
    if (const char* env = std::getenv("KORU_CORPUS_DIR"); env && *env)
        return env;
    std::ifstream configured(KORU_BINARY_DIR "/corpus-dir.txt");
    std::string dir;
    if (std::getline(configured, dir) && !dir.empty())
        return dir;
    return KORU_SOURCE_DIR "/../shared/corpus";
}
