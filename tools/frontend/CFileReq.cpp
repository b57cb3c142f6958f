#include "tools/frontend/CFileReq.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// True when a file (not a folder) of that name exists; nothing is opened.
bool FileExists(const char* name) {
    struct stat st;
    return name[0] && stat(name, &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

const char* DataFolder() {
    const char* dir = std::getenv("TRAMONTEL_DIR");
    return dir && *dir ? dir : "/TRAMONTEL";
}

CFileReq::CFileReq(char command) : CRequest(command) { std::memset(fileName, 0, sizeof fileName); }

CInputFileReq::CInputFileReq(char command) : CFileReq(command) { std::memset(openName, 0, sizeof openName); }

bool FindInputFile(const std::string& name, std::string& path) {
    path = name;
    if (FileExists(name.c_str()))
        return true;
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    std::string folder = DataFolder();
    if (folder.back() != '/')
        folder += '/';
    std::string inFolder = folder + name;
    if (inFolder.size() >= static_cast<size_t>(FILE_NAME_SIZE) || !FileExists(inFolder.c_str()))
        return false;
    path = inFolder;
    return true;
}

FILE* OpenInputFile(const char* path) {
    if (!path || !path[0])
        return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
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
    if (path.size() >= static_cast<size_t>(FILE_NAME_SIZE))
        return 0;
    bool found = FindInputFile(text, path);
    std::memcpy(openName, path.data(), path.size());
    for (size_t i = 0; i < path.size(); ++i)
        fileName[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    return found ? static_cast<int>(path.size()) : 0;
}

int CInputFileReq::Retype(const char* text) {
    if (!text || std::strcmp(text, openName) == 0 || FileExists(openName))
        return 0;
    char shown[FILE_NAME_SIZE];
    char open[FILE_NAME_SIZE];
    std::memcpy(shown, fileName, sizeof shown);
    std::memcpy(open, openName, sizeof open);
    if (SetFileName(text))
        return 1;
    std::memcpy(fileName, shown, sizeof shown);
    std::memcpy(openName, open, sizeof open);
    return 0;
}

FILE* CInputFileReq::OpenInput() const { return OpenInputFile(openName); }
