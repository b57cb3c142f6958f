// A temporary folder for one test, removed with everything in it at the end.
// ChangeTo() makes it the current folder until the object is destroyed.
#pragma once
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }
    void ChangeTo();
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

private:
    std::string path;
    std::string previous;
};

// The lines of a text file's bytes one after another, without their line
// ends: what an index load sends of them, and what an unload gives back.
inline std::string JoinedLines(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}
