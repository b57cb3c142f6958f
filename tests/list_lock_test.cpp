// The lock of the broadcast list: one for every name of the list (its hard
// links in other folders), taken shared by the loads and alone by the
// editors, and one that whoever may write the list can take, whatever umask
// the other programs that used it ran under.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MenuKeys.h"
#include "Preload.h"
#include "PtyPair.h"
#include "PtyProcess.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"

namespace {

// A co-worker: a user of the shop's group, which may write the shop's
// lists. Neither id needs an entry in the machine's user and group files.
const uid_t kCoworker = 4444;
const gid_t kShop = 4242;

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The built program as the co-worker runs it: a copy in a folder that every
// user may enter, since the build folder may lie where only root may.
std::string CoworkerCopy(const std::string& program) {
    static TempDir tools;
    const std::string copy = tools.File(program);
    if (::access(copy.c_str(), X_OK) != 0) {
        tools.Write(program, ReadWholeFile(ToolPath(program)));
        ::chmod(tools.Path().c_str(), 0755);
        ::chmod(copy.c_str(), 0755);
    }
    return copy;
}

// The argument vector that runs a built program in the folder under the
// umask (as a shell sets it), as the co-worker when asked (the shop's group
// alone).
std::vector<std::string> InFolder(const std::string& folder, const std::string& program,
                                  const std::vector<std::string>& args, const char* umask = "022",
                                  bool coworker = false) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && umask \"$1\" && shift && exec \"$@\"", folder,
                                     umask};
    if (coworker)
        argv.insert(argv.end(), {"setpriv", "--reuid=" + std::to_string(kCoworker),
                                 "--regid=" + std::to_string(kShop), "--clear-groups"});
    argv.push_back(coworker ? CoworkerCopy(program) : ToolPath(program));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

PipedResult RunIn(const std::string& folder, const std::string& program, const std::vector<std::string>& args,
                  const char* umask = "022", bool coworker = false) {
    return RunPiped(InFolder(folder, program, args, umask, coworker), "", true);
}

PipedResult RunAsCoworker(const std::string& folder, const std::string& program,
                          const std::vector<std::string>& args) {
    return RunIn(folder, program, args, "022", true);
}

// Empty when the programs can be run here as the co-worker, else what the
// machine lacks for it.
std::string CoworkerLacking() {
    if (::geteuid() != 0)
        return "running the programs as a co-worker (another user, in the shop's group) needs root";
    PipedResult probe = RunPiped({"/bin/sh", "-c", "exec setpriv --reuid=4444 --regid=4242 --clear-groups test -x \"$0\"",
                                  CoworkerCopy("fanout_enter")},
                                 "", true);
    if (probe.exitCode != 0)
        return "setpriv cannot run a program as uid 4444 here (no setpriv, or the temporary folder is closed to "
               "other users): " +
               probe.output;
    return std::string();
}

// Gives a path the owner and group, then the mode; false (with why) when it
// cannot.
::testing::AssertionResult Own(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    if (::chown(path.c_str(), owner, group) != 0 || ::chmod(path.c_str(), mode) != 0)
        return ::testing::AssertionFailure() << path << ": " << std::strerror(errno);
    return ::testing::AssertionSuccess();
}

// Owner, group and permission bits of a file, as "uid:gid mode".
std::string Ownership(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u %04o", static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                  static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

bool IsThere(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

const std::string kCreating = "[EDITAR ]*CRIANDO A LISTA DE BROADCAST*";
const std::string kCopying = "[EDITAR ]*COPIANDO O ARQUIVO PARA A LISTA DE BROADCAST*";
const std::string kInserted = "[EDITAR ]*BALANCA INSERIDA NO ARQUIVO DE BROADCAST*";
const std::string kRemoved = "[EDITAR ]*BALANCA REMOVIDA DO ARQUIVO DE BROADCAST*";
const std::string kOpenError = "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*";
const std::string kWriteError = "[ERRO 13]*ERRO GRAVANDO ARQUIVO*";
constexpr int kBadData = 237;

// An exclusive lock on a file, as an editor of the list takes it, held by
// the test until Release.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HeldLock() { Release(); }
    bool Held() const { return fd >= 0; }
    void Release() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
};

// Sets (on) or clears inode flags of a file as chattr does (FS_IMMUTABLE_FL,
// FS_APPEND_FL): empty when done, else why not.
std::string FileFlags(const std::string& path, int flags, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    int now = 0;
    std::string why;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &now) != 0) {
        why = std::string("the file system keeps no such flags: ") + std::strerror(errno);
    } else {
        now = on ? now | flags : now & ~flags;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &now) != 0)
            why = std::string("setting them is refused: ") + std::strerror(errno);
    }
    ::close(fd);
    return why;
}

// A list that may not be written, whatever the user: made immutable or
// append-only (chattr +i, +a) where the machine lets the test do so, else
// made to act immutable by the test preload (Env). Set back at the end.
class UnwritableList {
public:
    // flags 0: by the preload alone.
    UnwritableList(const std::string& path, int flags) : path(path), flags(flags) {
        if (flags)
            lacking = FileFlags(path, flags, true);
    }
    ~UnwritableList() {
        if (flags && lacking.empty())
            FileFlags(path, flags, false);
    }
    // Empty when the list is as asked, else what the machine lacks for it.
    const std::string& Lacking() const { return lacking; }
    // The environment that the programs run with.
    std::vector<std::string> Env() const {
        return flags ? std::vector<std::string>{} : PreloadEnv(SCALE_FILE_FAULTS, {"IMMUTABLE=BROAD.DAT"});
    }

private:
    std::string path;
    int flags;
    std::string lacking;
};

// The edits that a list which may not be written refuses: the edit, what it
// reports of its change before it fails to write the list.
struct RefusedEdit {
    const char* program;
    std::vector<std::string> args;
    std::string edited;
};
const RefusedEdit kRefusedEdits[] = {
    {"fanout_enter", {"COM2", "2"}, kInserted},
    {"fanout_leave", {"COM1", "1"}, kRemoved},
    {"fanout_enter", {"COM2", "2", "X"}, kInserted},
};

class ListLock : public ::testing::Test {
protected:
    void SetUp() override { dir.ChangeTo(); }

    TempDir dir;
    ToolScales scales;
};

TEST_F(ListLock, EditorsThroughTwoHardLinksAllLand) {
    // One list under two names in two folders: the editors of both folders
    // take one lock, so none writes over another, and the list stays one
    // file.
    constexpr int kRuns = 20;
    TempDir one, two;
    one.Write("BROAD.DAT", "COM1 1\r\n");
    ASSERT_EQ(0, ::link(one.File("BROAD.DAT").c_str(), two.File("BROAD.DAT").c_str()));
    std::vector<std::vector<std::string>> programs;
    std::string wanted = "COM1 1\r\n";
    for (const auto& scale : ScalesToEnter(kRuns, wanted))
        programs.push_back(InFolder((programs.size() % 2 ? one : two).Path(), "fanout_enter", scale));
    RunAtOneMoment(programs);
    std::string list = one.Read("BROAD.DAT");
    EXPECT_EQ(SortedLines(wanted), SortedLines(list)) << list;
    struct stat a, b;
    ASSERT_EQ(0, ::stat(one.File("BROAD.DAT").c_str(), &a));
    ASSERT_EQ(0, ::stat(two.File("BROAD.DAT").c_str(), &b));
    EXPECT_EQ(2u, a.st_nlink);
    EXPECT_TRUE(a.st_dev == b.st_dev && a.st_ino == b.st_ino);
}

TEST_F(ListLock, ALoadWaitsForAListBeingWrittenInPlace) {
    // The list is written in place, and its editor is caught after the new
    // list is written over the start of the old, before the old one's end is
    // cut off: the file then still reads as the old list. A load started
    // then waits for the edit, and reads the new list whole.
    const struct {
        const char* what;
        std::vector<std::string> faults;
        bool secondName;  // the load reads the list through a hard link in its own folder
    } cases[] = {
        {"the file system refuses the new file its name", {"REFUSE_RENAME=EBUSY", "PAUSE_FTRUNCATE=1"}, false},
        {"the list has a second name, in the load's folder", {"PAUSE_FTRUNCATE=1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimScale& kept = scales.Add(11);
        SimScale& left = scales.Add(12, false, SimPlatform::E, "127.0.0.2");
        const std::string first = LoopbackLink(kept.Port()) + " 11\r\n";
        std::remove("BROAD.DAT");
        dir.Write("BROAD.DAT", first + "127.0.0.2," + std::to_string(left.Port()) + " 12\r\n");
        TempDir other;
        if (c.secondName) {
            ASSERT_EQ(0, ::link(dir.File("BROAD.DAT").c_str(), other.File("BROAD.DAT").c_str()));
        }
        const TempDir& loadFolder = c.secondName ? other : dir;
        loadFolder.Write("plu.txt", "0001*abc\n");
        ChildProcess edit;
        ASSERT_TRUE(edit.Start({ToolPath("fanout_leave"), "COM1", "12"}, PreloadEnv(SCALE_FILE_FAULTS, c.faults)));
        ASSERT_TRUE(edit.WaitStopped());
        ChildProcess load;
        ASSERT_TRUE(load.Start(
            InFolder(loadFolder.Path(), "index_fanout", {LoopbackLink(kept.Port()), "11", "plu.txt", "0", "0"})));
        EXPECT_TRUE(WaitsForALock(load.Pid()));
        EXPECT_TRUE(edit.Signal(SIGCONT));
        EXPECT_EQ(0, edit.Wait());
        EXPECT_EQ(0, load.Wait());
        EXPECT_EQ(first, loadFolder.Read("BROAD.DAT"));
        EXPECT_EQ((std::vector<std::string>{"SOH E", "SOH U0*0*", "STX 0001*abc", "EOT", "ENQ", "SOH M"}),
                  TakenFrames(kept));
        EXPECT_EQ(std::vector<std::string>{}, TakenFrames(left));
    }
}

TEST_F(ListLock, EditorsOfAFirstListAllLand) {
    // No list yet: the editors that make it take their turns all the same.
    constexpr int kRuns = 10;
    std::vector<std::vector<std::string>> programs;
    std::string wanted;
    for (const auto& scale : ScalesToEnter(kRuns, wanted))
        programs.push_back({ToolPath("fanout_enter"), scale[0], scale[1]});
    RunAtOneMoment(programs);
    std::string list = dir.Read("BROAD.DAT");
    EXPECT_EQ(SortedLines(wanted), SortedLines(list)) << list;
}

TEST_F(ListLock, WhatRootLeftLocksNoCoworkerOut) {
    // A folder that the shop's group shares, its list and report writable by
    // the group. Root uses the list first under a strict umask, or an older
    // run left a lock file there that only root may open: the co-worker may
    // write the list, so the co-worker's edits go through.
    const std::string lacking = CoworkerLacking();
    if (!lacking.empty())
        GTEST_SKIP() << lacking;
    SimScale& listed = scales.Add(11);
    const std::string listedLine = LoopbackLink(listed.Port()) + " 11\r\n";
    const struct {
        const char* what;
        const char* program;  // run by root under umask 077; null: the lock file is made
        std::vector<std::string> args;
    } cases[] = {
        {"a load under umask 077", "index_fanout", {LoopbackLink(listed.Port()), "11", "plu.txt", "0", "0"}},
        {"an edit under umask 077", "fanout_enter", {"COM2", "2"}},
        {"a lock file of an older run, root's alone", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shop;
        shop.Write("BROAD.DAT", listedLine);
        shop.Write("RUVIZ.DAT", "");
        shop.Write("plu.txt", "0001*abc\n");
        ASSERT_TRUE(Own(shop.Path(), 0, kShop, 02775));
        ASSERT_TRUE(Own(shop.File("BROAD.DAT"), 0, kShop, 0664));
        ASSERT_TRUE(Own(shop.File("RUVIZ.DAT"), 0, kShop, 0664));
        if (c.program) {
            PipedResult r = RunIn(shop.Path(), c.program, c.args, "077");
            ASSERT_EQ(0, r.exitCode) << r.output << shop.Read("RUVIZ.DAT");
        } else {
            shop.Write("BROAD.DAT.lock", "");
            ASSERT_TRUE(Own(shop.File("BROAD.DAT.lock"), 0, 0, 0600));
        }
        std::string list = shop.Read("BROAD.DAT");
        PipedResult enter = RunAsCoworker(shop.Path(), "fanout_enter", {"COM3", "3"});
        EXPECT_EQ(0, enter.exitCode) << enter.output << shop.Read("RUVIZ.DAT");
        list += "COM3:19200,n,8,1,0 3\r\n";
        EXPECT_EQ(list, shop.Read("BROAD.DAT"));
        PipedResult leave = RunAsCoworker(shop.Path(), "fanout_leave", {"COM1", "11"});
        EXPECT_EQ(0, leave.exitCode) << leave.output << shop.Read("RUVIZ.DAT");
        EXPECT_EQ(list.substr(listedLine.size()), shop.Read("BROAD.DAT"));
        EXPECT_EQ("0:4242 0664", Ownership(shop.File("BROAD.DAT")));
    }
}

TEST_F(ListLock, ALinkedListInAFolderTheCoworkerMayNotWrite) {
    // The co-worker's folder links a list that lives in root's folder, which
    // the co-worker may not write; the list itself the shop's group may
    // write. The co-worker's edit goes through (in place) and the link
    // stays.
    const std::string lacking = CoworkerLacking();
    if (!lacking.empty())
        GTEST_SKIP() << lacking;
    TempDir lists;
    lists.Write("BROAD.DAT", "COM1 1\r\n");
    ASSERT_TRUE(Own(lists.Path(), 0, 0, 0755));
    ASSERT_TRUE(Own(lists.File("BROAD.DAT"), 0, kShop, 0664));
    TempDir own;
    ASSERT_TRUE(Own(own.Path(), kCoworker, kShop, 0755));
    ASSERT_EQ(0, ::symlink(lists.File("BROAD.DAT").c_str(), own.File("BROAD.DAT").c_str()));
    PipedResult enter = RunAsCoworker(own.Path(), "fanout_enter", {"COM2", "2"});
    EXPECT_EQ(0, enter.exitCode) << enter.output << own.Read("RUVIZ.DAT");
    EXPECT_EQ("COM1 1\r\nCOM2:19200,n,8,1,0 2\r\n", lists.Read("BROAD.DAT"));
    char text[4096];
    ssize_t n = ::readlink(own.File("BROAD.DAT").c_str(), text, sizeof text);
    EXPECT_EQ(lists.File("BROAD.DAT"), std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
    EXPECT_EQ("0:4242 0664", Ownership(lists.File("BROAD.DAT")));
    EXPECT_FALSE(IsThere(own.File("BROAD.DAT.lock")));
    EXPECT_FALSE(IsThere(lists.File("BROAD.DAT.lock")));
}

TEST_F(ListLock, MenuDeletionRemovesThisFolderNameOnly) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // A of the fanout_enter menu deletes the list of this folder: of a list
    // that other folders share it removes this folder's name (a symbolic or
    // a hard link) alone, and the shared list stays.
    TempDir shared;
    shared.Write("BROAD.DAT", "COM1 1\r\n");
    const struct {
        const char* what;
        int (*make)(const char*, const char*);
    } cases[] = {{"a symbolic link", ::symlink}, {"a hard link", ::link}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, c.make(shared.File("BROAD.DAT").c_str(), "BROAD.DAT"));
        PtyProcess p;
        ASSERT_TRUE(p.Start({ToolPath("fanout_enter")}, {"LC_ALL=C"}, dir.Path()));
        ASSERT_TRUE(p.WaitFor("Item = "));
        EXPECT_NE(std::string::npos, TypeKeys(p, "a").find("[EDITAR ]*ARQUIVO DE BROADCAST DELETADO*"));
        TypeKeys(p, "e", "fanout_enter.exe\n");
        EXPECT_EQ(0, p.Wait());
        EXPECT_FALSE(IsThere("BROAD.DAT"));
        EXPECT_EQ("COM1 1\r\n", shared.Read("BROAD.DAT"));
    }
}

TEST_F(ListLock, AListThatMayNotBeWrittenIsEditedUnderItsLockAndKept) {
    // An immutable or append-only list cannot be opened to write, not even
    // by root: the editor opens it to read, waits for its lock like any
    // other, and then fails to write it. The list stays as it was, and the
    // run ends with the write's failure.
    const char kList[] = "COM1 1\r\nCOM3 3\r\n";
    const struct {
        const char* what;
        int flags;  // 0: the preload's immutable file
    } ways[] = {{"chattr +i", FS_IMMUTABLE_FL}, {"chattr +a", FS_APPEND_FL}, {"immutable by the preload", 0}};
    for (const auto& way : ways) {
        for (const RefusedEdit& edit : kRefusedEdits) {
            SCOPED_TRACE(std::string(way.what) + ", " + edit.program + " " + edit.args[1] +
                         (edit.args.size() > 2 ? " X" : ""));
            dir.Write("BROAD.DAT", kList);
            dir.Write("RUVIZ.DAT", "");
            UnwritableList unwritable(dir.File("BROAD.DAT"), way.flags);
            if (!unwritable.Lacking().empty()) {
                std::printf("%s cannot be tested here (%s): the preload's immutable file stands in for it\n", way.what,
                            unwritable.Lacking().c_str());
                break;
            }
            HeldLock held(dir.File("BROAD.DAT"));
            ASSERT_TRUE(held.Held());
            std::vector<std::string> argv{ToolPath(edit.program)};
            argv.insert(argv.end(), edit.args.begin(), edit.args.end());
            ChildProcess run;
            ASSERT_TRUE(run.Start(argv, unwritable.Env()));
            EXPECT_TRUE(WaitsForALock(run.Pid()));
            held.Release();
            EXPECT_EQ(kBadData, run.Wait());
            EXPECT_EQ(RunReport(std::string(edit.program) + ".exe", {kCreating, kCopying, edit.edited, kWriteError}),
                      dir.Read("RUVIZ.DAT"));
            EXPECT_EQ(kList, dir.Read("BROAD.DAT"));
        }
    }
}

TEST_F(ListLock, AMenuEditOfAListThatMayNotBeWrittenWaitsForItsLockAndKeepsIt) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    const char kList[] = "COM1 1\r\n";
    dir.Write("BROAD.DAT", kList);
    UnwritableList unwritable(dir.File("BROAD.DAT"), FS_IMMUTABLE_FL);
    const UnwritableList byPreload(dir.File("BROAD.DAT"), 0);
    PtyProcess p;
    ASSERT_TRUE(StartEnterMenu(p, dir.Path(), (unwritable.Lacking().empty() ? unwritable : byPreload).Env(), 4002, 5));
    HeldLock held(dir.File("BROAD.DAT"));
    ASSERT_TRUE(held.Held());
    const size_t from = p.Screen().size();
    ASSERT_TRUE(p.Send("b"));
    EXPECT_TRUE(WaitsForALock(p.Pid()));
    held.Release();
    ASSERT_TRUE(p.WaitFor("Item = "));
    const std::string shown = p.Screen().substr(from);
    EXPECT_NE(std::string::npos, shown.find(kInserted + "\n" + kWriteError + "\n")) << shown;
    EXPECT_EQ(std::string::npos, shown.find(kOpenError)) << shown;
    EXPECT_EQ(kList, dir.Read("BROAD.DAT"));
    TypeKeys(p, "e", "fanout_enter.exe\n");
    EXPECT_EQ(kBadData, p.Wait());
}

TEST_F(ListLock, ACoworkerWhoMayOnlyReadTheListEditsItUnderItsLockAndKeepsIt) {
    // The list is root's, and the shop's group may only read it; the folder
    // the group may write. The co-worker's edit opens the list to read,
    // waits for its lock, and then fails to write it: the list stays root's,
    // as it was.
    const std::string lacking = CoworkerLacking();
    if (!lacking.empty())
        GTEST_SKIP() << lacking;
    const char kList[] = "COM1 1\r\nCOM3 3\r\n";
    TempDir shop;
    ASSERT_TRUE(Own(shop.Path(), 0, kShop, 02775));
    for (const RefusedEdit& edit : kRefusedEdits) {
        SCOPED_TRACE(std::string(edit.program) + " " + edit.args[1] + (edit.args.size() > 2 ? " X" : ""));
        shop.Write("BROAD.DAT", kList);
        shop.Write("RUVIZ.DAT", "");
        ASSERT_TRUE(Own(shop.File("BROAD.DAT"), 0, kShop, 0644));
        ASSERT_TRUE(Own(shop.File("RUVIZ.DAT"), 0, kShop, 0664));
        HeldLock held(shop.File("BROAD.DAT"));
        ASSERT_TRUE(held.Held());
        ChildProcess run;
        ASSERT_TRUE(run.Start(InFolder(shop.Path(), edit.program, edit.args, "022", true)));
        EXPECT_TRUE(WaitsForALock(run.Pid()));
        held.Release();
        EXPECT_EQ(kBadData, run.Wait());
        EXPECT_EQ(RunReport(std::string(edit.program) + ".exe", {kCreating, kCopying, edit.edited, kWriteError}),
                  shop.Read("RUVIZ.DAT"));
        EXPECT_EQ(kList, shop.Read("BROAD.DAT"));
        EXPECT_EQ("0:4242 0644", Ownership(shop.File("BROAD.DAT")));
    }
}

TEST_F(ListLock, AListRemovedWhileAnEditorWaitsForItStaysRemoved) {
    // The list is removed while its lock is held (as option A of the menu
    // does) and an editor waits for that lock: the editor then finds no list
    // and starts a new one, and the removed entries do not come back.
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* after;
    } runs[] = {
        {"fanout_enter", {"COM2", "2"}, "COM2:19200,n,8,1,0 2\r\n"},
        {"fanout_leave", {"COM1", "1"}, ""},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.program);
        dir.Write("BROAD.DAT", "COM1 1\r\nCOM3 3\r\n");
        HeldLock held(dir.File("BROAD.DAT"));
        ASSERT_TRUE(held.Held());
        std::vector<std::string> argv{ToolPath(r.program)};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        ChildProcess run;
        ASSERT_TRUE(run.Start(argv));
        EXPECT_TRUE(WaitsForALock(run.Pid()));
        ASSERT_EQ(0, ::unlink("BROAD.DAT"));
        held.Release();
        EXPECT_EQ(0, run.Wait());
        EXPECT_EQ(r.after, dir.Read("BROAD.DAT"));
    }
}

TEST_F(ListLock, AFirstListWrittenInPlaceIsLockedUntilItIsWhole) {
    // No list yet, on a file system that refuses renames: the editor that
    // makes the list writes it in place, and is caught there before the
    // file is cut to its length. Another editor that finds the new name
    // then waits until the list is whole, and keeps its entry.
    const std::vector<std::string> faults = {"REFUSE_RENAME=EBUSY"};
    std::vector<std::string> paused = faults;
    paused.push_back("PAUSE_FTRUNCATE=1");
    ChildProcess first;
    ASSERT_TRUE(first.Start({ToolPath("fanout_enter"), "COM1", "1"}, PreloadEnv(SCALE_FILE_FAULTS, paused)));
    ASSERT_TRUE(first.WaitStopped());
    ASSERT_TRUE(IsThere("BROAD.DAT"));
    ChildProcess next;
    ASSERT_TRUE(next.Start({ToolPath("fanout_enter"), "COM2", "2"}, PreloadEnv(SCALE_FILE_FAULTS, faults)));
    EXPECT_TRUE(WaitsForALock(next.Pid()));
    EXPECT_TRUE(first.Signal(SIGCONT));
    EXPECT_EQ(0, first.Wait());
    EXPECT_EQ(0, next.Wait());
    EXPECT_EQ(SortedLines("COM1:19200,n,8,1,0 1\r\nCOM2:19200,n,8,1,0 2\r\n"), SortedLines(dir.Read("BROAD.DAT")));
}

namespace {

// The run, caught in a session of its own, has no controlling terminal; it
// is then ended.
void ExpectNoControllingTerminal(ChildProcess& run) {
    long session = -1, controlling = -1;
    ASSERT_TRUE(SessionOf(run.Pid(), session, controlling));
    EXPECT_EQ(run.Pid(), session);
    EXPECT_EQ(0, controlling);
    EXPECT_TRUE(run.Signal(SIGKILL));
    EXPECT_EQ(128 + SIGKILL, run.Wait());
}

}  // namespace

TEST_F(ListLock, AListThatIsATerminalNeverBecomesTheControllingTerminal) {
    // BROAD.DAT leads to a terminal, and the program runs in a session of
    // its own without one (setsid): the list is no file, so it is not opened
    // at all, to lock it or to read it (an editor or a load), and cannot
    // become the session's controlling terminal, whose hang-up would end the
    // program and whose keys would reach it. A program that went on to lock
    // what it opened would stop there; these end by themselves.
    const std::string setsid = SetsidProgram();
    if (setsid.empty())
        GTEST_SKIP() << "no setsid program here";
    PtyPair terminal;
    ASSERT_EQ(0, ::symlink(terminal.TerminalPath().c_str(), dir.File("BROAD.DAT").c_str()));
    const std::string number = terminal.TerminalPath().substr(terminal.TerminalPath().rfind('/') + 1);
    dir.Write("plu.txt", "0001*abc\r\n");
    const struct {
        const char* who;
        std::vector<std::string> argv;
        int exitCode;
    } cases[] = {
        // The list refused: BAD_DATA.
        {"an editor", {setsid, ToolPath("fanout_enter"), "COM4", "4"}, 237},
        // No scale at that address: BAD_CON.
        {"a load", {setsid, ToolPath("index_fanout"), "127.0.0.2,1", "1", "plu.txt", "0", "0"}, 254},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        ChildProcess run;
        ASSERT_TRUE(run.Start(c.argv, PreloadEnv(SCALE_FILE_FAULTS, {"PAUSE_FLOCK_OF=" + number})));
        const int exitCode = run.Wait();
        EXPECT_EQ(c.exitCode, exitCode);
        if (exitCode < 0)
            run.Signal(SIGKILL);
    }
    EXPECT_NE(std::string::npos, dir.Read("RUVIZ.DAT").find("[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*"));
}

TEST_F(ListLock, NoOtherFileThatIsATerminalBecomesTheControllingTerminal) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // As for the list: the trace file LogBuffer.txt, which every program
    // opens to read and write at its start to see whether it traces (and,
    // finding a terminal, leaves alone), and a load's input file, each
    // leading to a terminal, in a session without one. The program is
    // caught before its end line, or where it waits to read the input file: neither
    // became the controlling terminal.
    const std::string setsid = SetsidProgram();
    if (setsid.empty())
        GTEST_SKIP() << "no setsid program here";
    const struct {
        const char* file;
        std::vector<std::string> args;
    } cases[] = {
        {"LogBuffer.txt", {"fanout_leave", "COM1", "1"}},
        {"label.txt", {"label_send", "127.0.0.2,1", "1", "label.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        PtyPair terminal;
        std::remove(c.file);
        ASSERT_EQ(0, ::symlink(terminal.TerminalPath().c_str(), dir.File(c.file).c_str()));
        std::vector<std::string> argv{setsid, ToolPath(c.args[0])};
        argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
        ChildProcess run;
        ASSERT_TRUE(run.Start(argv, PreloadEnv(SCALE_FILE_FAULTS, {"PAUSE_BEFORE_WRITE_OF=[FINAL  ]"})));
        if (std::string(c.file) == "LogBuffer.txt") {
            ASSERT_TRUE(run.WaitStopped());
        } else {
            // It waits for the terminal's bytes (a load's input is read
            // after a poll that its interrupt ends).
            std::string unseen;
            ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_poll, "", unseen)) << unseen;
        }
        ExpectNoControllingTerminal(run);
        std::remove(c.file);
    }
}

TEST_F(ListLock, ALockThatCannotBeHadStopsTheEdit) {
    // The file system refuses every lock (flock fails with ENOLCK, as on a
    // network file system without a lock service): no edit goes on, each
    // ends with [ERRO 13] and 237, and the list stays as it was. Where there
    // is no list, the folder cannot be locked either (nor opened, for a user
    // whom its permissions let only write it): no list is made.
    const char kList[] = "COM1 1\r\nCOM3 3\r\n";
    const std::vector<std::string> noLock = PreloadEnv(SCALE_FILE_FAULTS, {"FAIL_FLOCK=ENOLCK"});
    for (bool listed : {true, false}) {
        for (const RefusedEdit& edit : kRefusedEdits) {
            SCOPED_TRACE(std::string(listed ? "a list, " : "no list, ") + edit.program + " " + edit.args[1] +
                         (edit.args.size() > 2 ? " X" : ""));
            std::remove("BROAD.DAT");
            if (listed)
                dir.Write("BROAD.DAT", kList);
            dir.Write("RUVIZ.DAT", "");
            std::vector<std::string> argv{ToolPath(edit.program)};
            argv.insert(argv.end(), edit.args.begin(), edit.args.end());
            PipedResult run = RunPiped(argv, "", true, noLock);
            EXPECT_EQ(kBadData, run.exitCode) << run.output;
            EXPECT_EQ(RunReport(std::string(edit.program) + ".exe", {kWriteError}), dir.Read("RUVIZ.DAT"));
            if (listed) {
                EXPECT_EQ(kList, dir.Read("BROAD.DAT"));
            } else {
                EXPECT_FALSE(IsThere("BROAD.DAT"));
            }
        }
    }
    // The co-worker in a folder of the shop that it may write and enter, but
    // not read.
    const std::string lacking = CoworkerLacking();
    if (!lacking.empty()) {
        std::printf("a folder that cannot be opened is not tried here: %s\n", lacking.c_str());
        return;
    }
    TempDir shop;
    ASSERT_TRUE(Own(shop.Path(), 0, kShop, 0731));
    for (const RefusedEdit& edit : kRefusedEdits) {
        SCOPED_TRACE(std::string("a folder that cannot be opened, ") + edit.program + " " + edit.args[1] +
                     (edit.args.size() > 2 ? " X" : ""));
        shop.Write("RUVIZ.DAT", "");
        ASSERT_TRUE(Own(shop.File("RUVIZ.DAT"), 0, kShop, 0664));
        PipedResult run = RunAsCoworker(shop.Path(), edit.program, edit.args);
        EXPECT_EQ(kBadData, run.exitCode) << run.output;
        EXPECT_EQ(RunReport(std::string(edit.program) + ".exe", {kWriteError}), shop.Read("RUVIZ.DAT"));
        EXPECT_FALSE(IsThere(shop.File("BROAD.DAT")));
    }
}

TEST_F(ListLock, AFirstListFoundBeforeItsMakerLocksItIsWaitedFor) {
    // No list yet, on a file system that refuses renames: the editor that
    // makes the list writes it in place, and is caught just after it made
    // the file, before it locked it. An editor, or a load, that finds the
    // new (empty) list then waits until it is whole: the editor keeps both
    // entries, the load reaches the scale that the maker listed.
    const std::vector<std::string> faults = {"REFUSE_RENAME=EBUSY"};
    std::vector<std::string> paused = faults;
    paused.push_back("PAUSE_FLOCK_OF=BROAD.DAT");
    for (bool load : {false, true}) {
        SCOPED_TRACE(load ? "a load" : "an editor");
        std::remove("BROAD.DAT");
        // Scales of one address share a link: the listed one has its own.
        SimScale& listed = scales.Add(11, false, SimPlatform::E, "127.0.0.2");
        SimScale& command = scales.Add(13);
        const std::string listedLink = "127.0.0.2," + std::to_string(listed.Port());
        ChildProcess first;
        ASSERT_TRUE(first.Start({ToolPath("fanout_enter"), listedLink, "11"}, PreloadEnv(SCALE_FILE_FAULTS, paused)));
        ASSERT_TRUE(first.WaitStopped());
        ASSERT_TRUE(IsThere("BROAD.DAT"));
        dir.Write("plu.txt", "0001*abc\n");
        ChildProcess next;
        if (load) {
            ASSERT_TRUE(next.Start(
                {ToolPath("index_fanout"), LoopbackLink(command.Port()), "13", "plu.txt", "0", "0"}));
        } else {
            ASSERT_TRUE(next.Start({ToolPath("fanout_enter"), "COM2", "2"}, PreloadEnv(SCALE_FILE_FAULTS, faults)));
        }
        EXPECT_TRUE(WaitsForALock(next.Pid()));
        EXPECT_TRUE(first.Signal(SIGCONT));
        EXPECT_EQ(0, first.Wait());
        EXPECT_EQ(0, next.Wait());
        if (load) {
            EXPECT_EQ(listedLink + " 11\r\n", dir.Read("BROAD.DAT"));
            EXPECT_EQ((std::vector<std::string>{"SOH E", "STX 0001*abc", "ENQ", "SOH M"}), TakenFrames(listed));
        } else {
            EXPECT_EQ(SortedLines(listedLink + " 11\r\nCOM2:19200,n,8,1,0 2\r\n"), SortedLines(dir.Read("BROAD.DAT")));
        }
    }
}

}  // namespace
