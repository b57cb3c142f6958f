/*
 * Makes a unique folder under TMPDIR or /tmp, can make it the current folder, and on destruction
 * returns to the earlier folder and deletes the tree.
 */
#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <ftw.h>

namespace {
// FTW_DEPTH visits contents before their folder, so each folder is empty when removed; FTW_PHYS
// removes symbolic links themselves, not their targets.
int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }
}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/scaletest.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

TempDir::~TempDir() {
    if (!previous.empty() && chdir(previous.c_str()) != 0) {
    }
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::ChangeTo() {
    char cwd[4096];
    // Only the first call records the folder, so repeated calls still return to the original.
    if (previous.empty() && getcwd(cwd, sizeof cwd))
        previous = cwd;
    if (chdir(path.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(File(name), std::ios::binary);
    f << bytes;
}

std::string TempDir::Read(const std::string& name) const {
    std::ifstream f(File(name), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::Exists(const std::string& name) const {
    struct stat st;
    return ::stat(File(name).c_str(), &st) == 0;
}
