/*
 * Finds, stores and opens the loads' input files. CInputFileReq::SetFileName clears both names and
 * calls FindInputFile. That keeps the name as given when a file exists there, or else, for a bare
 * name, tries it under DataFolder(). The path it settles on goes to openName unchanged and to
 * fileName in lower case. OpenInput later opens openName through OpenInputFile, which refuses
 * folders. Each failure is noted through plat::NoteFailure with the errno reason for every place
 * looked in.
 */
#include "tools/frontend/CFileReq.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pfile.h"
#include "platform/pnote.h"

namespace {

// 0 when a file (not a folder) of that name exists, else why not (an errno
// value); nothing is opened.
int FileMissing(const char* name) {
    struct stat st;
    // An empty name counts as missing (ENOENT) without calling stat.
    if (!name[0])
        return ENOENT;
    if (stat(name, &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

bool FileExists(const char* name) { return FileMissing(name) == 0; }

// The current folder's path, as a person would look for it there.
std::string CurrentFolder() {
    // If getcwd fails, a phrase replaces the path so the note still reads sensibly.
    std::vector<char> path(4096);
    return getcwd(path.data(), path.size()) ? std::string(path.data()) : std::string("the current folder");
}

// Notes why no input file of the name was found: the reason, and the
// folders where it was looked for.
void NoteNotFound(const std::string& name, int here, const std::string& folder, int there) {
    // An empty folder means only one place was looked in. When both places failed for the same
    // reason, that reason is given once.
    if (name.empty())
        plat::NoteFailure("no file name was given");
    else if (folder.empty())
        plat::NoteFailure("cannot open %s: %s", name.c_str(), std::strerror(here));
    else if (here == there)
        plat::NoteFailure("cannot open %s: %s (looked in %s and %s)", name.c_str(), std::strerror(here),
                          CurrentFolder().c_str(), folder.c_str());
    else
        plat::NoteFailure("cannot open %s: %s in %s, %s in %s", name.c_str(), std::strerror(here),
                          CurrentFolder().c_str(), std::strerror(there), folder.c_str());
}

}  // namespace

const char* DataFolder() {
    // An empty TRAMONTEL_DIR counts as unset.
    const char* dir = std::getenv("TRAMONTEL_DIR");
    return dir && *dir ? dir : "/TRAMONTEL";
}

CFileReq::CFileReq(char command) : CRequest(command) { std::memset(fileName, 0, sizeof fileName); }

CInputFileReq::CInputFileReq(char command) : CFileReq(command) { std::memset(openName, 0, sizeof openName); }

bool FindInputFile(const std::string& name, std::string& path) {
    path = name;
    const int here = FileMissing(name.c_str());
    if (here == 0)
        return true;
    // An empty name or one with a slash is looked for only as given. "sub/r.txt" gets one reason
    // and no data-folder retry.
    if (name.empty() || name.find('/') != std::string::npos) {
        NoteNotFound(name, here, "", 0);
        return false;
    }
    std::string folder = DataFolder();
    // Both "/data" and "/data/" give "/data/recipes.txt".
    if (folder.back() != '/')
        folder += '/';
    std::string inFolder = folder + name;
    // A joined path too long for openName is treated as missing, without a stat, so the memcpy in
    // SetFileName always fits.
    const int there = inFolder.size() >= static_cast<size_t>(FILE_NAME_SIZE) ? ENAMETOOLONG
                                                                              : FileMissing(inFolder.c_str());
    if (there != 0) {
        NoteNotFound(name, here, DataFolder(), there);
        return false;
    }
    path = inFolder;
    return true;
}

FILE* OpenInputFile(const char* path) {
    if (!path || !path[0]) {
        plat::NoteFailure("no file name was given");
        return nullptr;
    }
    FILE* f = plat::OpenToRead(path);
    if (!f) {
        plat::NoteFailure("cannot open %s: %s", path, std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    // Opening a folder for reading can succeed, so the open stream is checked and closed again
    // when it is a folder.
    const int why = fstat(fileno(f), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (why != 0) {
        plat::NoteFailure("cannot open %s: %s", path, std::strerror(why));
        std::fclose(f);
        return nullptr;
    }
    return f;
}

int CInputFileReq::SetFileName(const char* text) {
    std::memset(fileName, 0, sizeof fileName);
    std::memset(openName, 0, sizeof openName);
    if (!text)
        return 0;
    std::string path = text;
    // A longer name cannot be stored whole, and a cut name would open
    // another file than the one asked for.
    if (path.size() >= static_cast<size_t>(FILE_NAME_SIZE)) {
        plat::NoteFailure("the file name is longer than %d characters", FILE_NAME_SIZE - 1);
        return 0;
    }
    // The path is stored even when nothing was found, so the menu still shows the name; found
    // decides only the return value.
    bool found = FindInputFile(text, path);
    std::memcpy(openName, path.data(), path.size());
    for (size_t i = 0; i < path.size(); ++i)
        fileName[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    return found ? static_cast<int>(path.size()) : 0;
}

int CInputFileReq::Retype(const char* text) {
    // The stored form stays when the typed text equals openName exactly or when openName already
    // names a file.
    if (!text || std::strcmp(text, openName) == 0 || FileExists(openName))
        return 0;
    char shown[FILE_NAME_SIZE];
    char open[FILE_NAME_SIZE];
    // SetFileName clears both names first, so they are saved here and restored if the typed form
    // names no file either.
    std::memcpy(shown, fileName, sizeof shown);
    std::memcpy(open, openName, sizeof open);
    if (SetFileName(text))
        return 1;
    std::memcpy(fileName, shown, sizeof shown);
    std::memcpy(openName, open, sizeof open);
    return 0;
}

FILE* CInputFileReq::OpenInput() const { return OpenInputFile(openName); }
