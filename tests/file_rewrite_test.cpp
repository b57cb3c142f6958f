// Files that a run rewrites whole: the output file of an unload that starts
// it afresh, and the broadcast list of the list editors. The new content
// takes the file's place with all else that the file had (owner, group,
// permission bits, extended attributes and ACL, a link that leads to it),
// also where the file system refuses the usual way to replace it; a run that
// fails keeps the old content, and leaves nothing beside it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MenuKeys.h"
#include "Preload.h"
#include "ShellLimit.h"
#include "SimScale.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "protocol/ControlBytes.h"

namespace {

const char kUnloadFailed[] = "[ERRO 08]*ERRO NO FECHAMENTO DO ARQUIVO DE DESCARGA*";
const char kListFailed[] = "[ERRO 13]*ERRO GRAVANDO ARQUIVO*";

// One run that rewrites a file of the folder: the file, what it holds before
// and after, and the line that a failure to write it adds to the report.
struct Rewrite {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    const char* file;
    const char* before;
    const char* after;
    const char* failure;
};

// All of a file but its content.
struct Attributes {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    nlink_t names = 0;
    std::map<std::string, std::string> extended;
    bool operator==(const Attributes& o) const {
        return owner == o.owner && group == o.group && mode == o.mode && names == o.names && extended == o.extended;
    }
};

std::ostream& operator<<(std::ostream& out, const Attributes& a) {
    out << "owner " << a.owner << ", group " << a.group << ", mode " << std::oct << a.mode << std::dec << ", "
        << a.names << " name(s)";
    for (const auto& x : a.extended)
        out << ", " << x.first << " (" << x.second.size() << " bytes)";
    return out;
}

Attributes AttributesOf(const std::string& path) {
    Attributes a;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return a;
    a.owner = st.st_uid;
    a.group = st.st_gid;
    a.mode = st.st_mode & 07777;
    a.names = st.st_nlink;
    char names[4096];
    ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[1024];
        ssize_t k = ::getxattr(path.c_str(), names + at, value, sizeof value);
        a.extended[names + at] = k >= 0 ? std::string(value, static_cast<size_t>(k)) : "?";
    }
    return a;
}

// An access ACL in the form the kernel stores it: a version, then entries
// of a tag, the permission bits and an id, in the order of their tags.
std::string AccessAcl(const std::vector<std::vector<uint32_t>>& entries) {
    std::string value;
    auto put = [&value](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return value;
}

const uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
const uint32_t kNoId = 0xFFFFFFFF;
// Ids that no user or group of the machine needs to have.
const uid_t kOwner = 4343;
const gid_t kGroup = 4242;
const uid_t kCoworker = 4444;

// Gives the file what a shop's shared folder gives its files: the shop's
// group (and, when owner is set, another owner), a note in a user attribute,
// and an ACL that lets a co-worker write it. Empty when it took all, else
// what the machine lacks for it.
std::string Dress(const std::string& path, bool owner = true) {
    if (::geteuid() != 0)
        return "giving a file another owner and group needs root";
    if (::chown(path.c_str(), owner ? kOwner : static_cast<uid_t>(-1), kGroup) != 0)
        return std::string("chown: ") + std::strerror(errno);
    const char note[] = "shared with the shop";
    if (::setxattr(path.c_str(), "user.note", note, sizeof note - 1, 0) != 0)
        return std::string("the temporary folder's file system takes no user attributes: ") + std::strerror(errno);
    const std::string acl = AccessAcl({{kUserObj, 6, kNoId},
                                       {kUser, 6, kCoworker},
                                       {kGroupObj, 4, kNoId},
                                       {kMask, 6, kNoId},
                                       {kOther, 0, kNoId}});
    if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        return std::string("the temporary folder's file system takes no ACL: ") + std::strerror(errno);
    return std::string();
}

// Names in the folder that a run may have left behind it.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
                out.push_back(name);
        }
        ::closedir(d);
    }
    return out;
}

std::string LinkText(const std::string& path) {
    char text[4096];
    ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string("<no link>");
}

bool IsThere(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits until no thread of the process holds the signal back unseen any
// more: some thread has taken it, or the process ended.
bool Taken(const ChildProcess& run, int sig) {
    for (int i = 0; i < 10000; ++i) {
        if (!PendingForProcess(run.Pid(), sig) || run.Ended())
            return true;
        ::usleep(1000);
    }
    return false;
}

// A write that the test preload catches half way (paused, or held as by a
// file system that stopped answering): the run, the file that it writes,
// what the file holds before and what the run leaves of it.
struct CaughtWrite {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> settings;
    const char* file;
    const char* before;
    const char* after;
    // Whether the file system holds the write, or its put-back, after the
    // first signal too (besides a killable stall).
    bool heldAfterSignal = false;
};

class FileRewrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir.ChangeTo();
        sim.SetReply('D', {"0001 PAO", "0002 LEITE"});
    }
    std::vector<Rewrite> Rewrites() const {
        return {
            {"unload", "descarga", {link, "42", "out.txt", "0", "9", "D"}, "out.txt", "old\r\n",
             "0001 PAO\r\n0002 LEITE\r\n", kUnloadFailed},
            {"scale entered", "fanout_enter", {"COM2", "2"}, "BROAD.DAT", "COM1 1\r\n",
             "COM1 1\r\nCOM2:19200,n,8,1,0 2\r\n", kListFailed},
            {"new list", "fanout_enter", {"COM2", "2", "X"}, "BROAD.DAT", "COM1 1\r\nCOM3 3\r\n",
             "COM2:19200,n,8,1,0 2\r\n", kListFailed},
            {"scale left", "fanout_leave", {"COM1", "1"}, "BROAD.DAT", "COM1 1\r\nCOM3 3\r\n", "COM3 3\r\n",
             kListFailed},
        };
    }
    PipedResult Run(const Rewrite& r, const std::vector<std::string>& env = {}) {
        return RunTool(r.program, r.args, env);
    }
    // Starts the run of w over the file's old content, with the preload.
    bool Start(ChildProcess& run, const CaughtWrite& w) {
        dir.Write(w.file, w.before);
        std::vector<std::string> argv{ToolPath(w.program)};
        argv.insert(argv.end(), w.args.begin(), w.args.end());
        return run.Start(argv, PreloadEnv(SCALE_FILE_FAULTS, w.settings));
    }
    // Runs w until the file system holds its write (the preload's stall),
    // ends it there by sig, and checks what it leaves. Where the file
    // system lets nothing but the end of the process end the write
    // (killable), the run waits for it after sig, and a second signal (the
    // other one of SIGTERM and SIGINT) ends it, by the first.
    void EndWhereItStalls(const CaughtWrite& w, int sig) {
        ChildProcess run;
        ASSERT_TRUE(Start(run, w));
        std::string unseen;
        ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
        EXPECT_TRUE(run.Signal(sig));
        if (w.heldAfterSignal ||
            std::find(w.settings.begin(), w.settings.end(), "STALL_HOW=killable") != w.settings.end()) {
            ASSERT_TRUE(Taken(run, sig)) << "the first signal waits unseen";
            // A put-back that is held has put the old length back first.
            if (w.heldAfterSignal) {
                ASSERT_TRUE(WaitUntil([&] { return dir.Read(w.file) == w.after || run.Ended(); }));
            }
            ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
            EXPECT_TRUE(run.Signal(sig == SIGTERM ? SIGINT : SIGTERM));
        }
        EXPECT_EQ(128 + sig, run.Wait(10000));
        EXPECT_EQ(w.after, dir.Read(w.file));
        EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
    }
    // Checks a run that failed to write its file: the failure, and nothing
    // left beside the file.
    void ExpectFailed(const Rewrite& r, const PipedResult& run) {
        EXPECT_EQ(237, run.exitCode) << run.output;
        std::string report = dir.Read("RUVIZ.DAT");
        EXPECT_NE(std::string::npos, report.find(r.failure)) << report;
        EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
    }
    // The same, and the file keeps its old content.
    void ExpectKept(const Rewrite& r, const PipedResult& run) {
        ExpectFailed(r, run);
        EXPECT_EQ(r.before, dir.Read(r.file));
    }

    TempDir dir;
    ToolScales scales;
    SimScale& sim = scales.Add(42);
    std::string link = LoopbackLink(sim.Port());
};

TEST_F(FileRewrite, TheNewContentKeepsOwnerGroupModeAndExtendedAttributes) {
    // A file of this process's owner in the shop's group, and a file of
    // another owner (here root runs the program); each with the mode that it
    // was made with, and with set-id bits, which a change of owner takes off.
    for (bool owner : {false, true})
    for (mode_t mode : {mode_t(0), mode_t(06664)})
    for (const Rewrite& r : Rewrites()) {
        SCOPED_TRACE(std::string(r.what) + (owner ? ", another owner" : ", the shop's group") + ", mode " +
                     (mode ? "06664" : "as made"));
        std::remove(r.file);
        dir.Write(r.file, r.before);
        std::string lacking = Dress(r.file, owner);
        if (!lacking.empty())
            GTEST_SKIP() << lacking;
        if (mode) {
            ASSERT_EQ(0, ::chmod(r.file, mode));
        }
        const Attributes before = AttributesOf(r.file);
        ASSERT_EQ(1u, before.extended.count("user.note")) << before;
        ASSERT_EQ(1u, before.extended.count("system.posix_acl_access")) << before;
        PipedResult run = Run(r);
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ(r.after, dir.Read(r.file));
        EXPECT_EQ(before, AttributesOf(r.file));
        EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
    }
}

TEST_F(FileRewrite, RefusedReplacementsAreWrittenInPlace) {
    // Where the file system refuses to let a new file take the name (a file
    // mounted on its own, another file system, a network share), or to give
    // the new file what the old one has, the run writes the file in place:
    // it succeeds with the new content and all else as it was.
    const char* faults[] = {"REFUSE_RENAME=EBUSY",  "REFUSE_RENAME=EXDEV",    "REFUSE_RENAME=EPERM",
                            "REFUSE_RENAME=EACCES", "REFUSE_RENAME=EINVAL",   "REFUSE_RENAME=EOPNOTSUPP",
                            "REFUSE_FCHOWN=EPERM",  "REFUSE_FSETXATTR=EPERM", "REFUSE_FSETXATTR=EOPNOTSUPP"};
    for (const char* fault : faults) {
        for (const Rewrite& r : Rewrites()) {
            SCOPED_TRACE(std::string(fault) + ", " + r.what);
            std::remove(r.file);
            dir.Write(r.file, r.before);
            Dress(r.file, false);  // as far as the machine lets it
            const Attributes before = AttributesOf(r.file);
            dir.Write("RUVIZ.DAT", "");
            PipedResult run = Run(r, PreloadEnv(SCALE_FILE_FAULTS, {fault}));
            EXPECT_EQ(0, run.exitCode) << run.output << dir.Read("RUVIZ.DAT");
            EXPECT_EQ(r.after, dir.Read(r.file));
            EXPECT_EQ(before, AttributesOf(r.file));
            EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
        }
    }
}

TEST_F(FileRewrite, ANewFileThatCannotBeSyncedLeavesTheOldOne) {
    // The new content is on the disk before it takes the name, or it never
    // takes it.
    for (const Rewrite& r : Rewrites()) {
        SCOPED_TRACE(r.what);
        dir.Write(r.file, r.before);
        dir.Write("RUVIZ.DAT", "");
        ExpectKept(r, Run(r, PreloadEnv(SCALE_FILE_FAULTS, {"REFUSE_FSYNC=EIO"})));
    }
}

TEST_F(FileRewrite, AFolderThatCannotBeSyncedFailsTheRun) {
    // A run that tells success has its new file on the disk under its name:
    // the folder that holds the name is synced too.
    for (const Rewrite& r : Rewrites()) {
        SCOPED_TRACE(r.what);
        dir.Write(r.file, r.before);
        dir.Write("RUVIZ.DAT", "");
        ExpectFailed(r, Run(r, PreloadEnv(SCALE_FILE_FAULTS, {"REFUSE_FSYNC_DIR=EIO"})));
    }
}

TEST_F(FileRewrite, WritingInPlaceReservesTheRoomFirst) {
    // In place, the room for the new content is reserved before the old is
    // written over: where it cannot be had, the old content stays (also where
    // the refused reservation made the file longer); where the file system
    // cannot reserve room at all, the file is written as it is.
    const struct {
        const char* reserve;
        bool written;
    } cases[] = {{"REFUSE_FALLOCATE=ENOSPC", false},
                 {"REFUSE_FALLOCATE=EDQUOT", false},
                 {"REFUSE_FALLOCATE=EFBIG", false},
                 {"GROW_FALLOCATE=ENOSPC", false},
                 {"REFUSE_FALLOCATE=EOPNOTSUPP", true}};
    for (const auto& c : cases) {
        for (const Rewrite& r : Rewrites()) {
            SCOPED_TRACE(std::string(c.reserve) + ", " + r.what);
            dir.Write(r.file, r.before);
            dir.Write("RUVIZ.DAT", "");
            PipedResult run = Run(r, PreloadEnv(SCALE_FILE_FAULTS, {"REFUSE_RENAME=EBUSY", c.reserve}));
            if (c.written) {
                EXPECT_EQ(0, run.exitCode) << run.output;
                EXPECT_EQ(r.after, dir.Read(r.file));
            } else {
                ExpectKept(r, run);
            }
        }
    }
}

TEST_F(FileRewrite, WritingInPlaceUnderAFileSizeLimitKeepsTheOldContent) {
    // The new content would pass the limit: refused before anything is
    // written over, as on a full disk, also where the file system cannot
    // reserve room. (A file with another name is written in place at once.)
    const long limit = ShellFileLimit(1);
    ASSERT_GE(limit, 512);
    sim.SetReply('D', {std::string(limit + 50, 'a')});
    const Rewrite unload = Rewrites()[0];
    dir.Write("out.txt", unload.before);
    ASSERT_EQ(0, ::link("out.txt", "other.txt"));
    dir.Write("RUVIZ.DAT", "");
    std::vector<std::string> env = PreloadEnv(SCALE_FILE_FAULTS, {"REFUSE_FALLOCATE=EOPNOTSUPP"});
    ExpectKept(unload, RunUnderShellLimit(1, ToolPath("descarga"), unload.args, env));
    EXPECT_EQ(unload.before, dir.Read("other.txt"));
}

TEST_F(FileRewrite, AFailedSyncInPlaceFailsTheRun) {
    // Written in place (the file has another name too), the new content is
    // on the disk before the run tells success; a content that cannot be
    // synced is taken out again, and the old one put back.
    for (const Rewrite& r : Rewrites()) {
        SCOPED_TRACE(r.what);
        dir.Write(r.file, r.before);
        ASSERT_EQ(0, ::link(r.file, "other.name"));
        dir.Write("RUVIZ.DAT", "");
        ExpectKept(r, Run(r, PreloadEnv(SCALE_FILE_FAULTS, {"REFUSE_FSYNC=EIO"})));
        ASSERT_EQ(0, ::unlink("other.name"));
    }
}

TEST_F(FileRewrite, ANewFileWithoutRoomLeavesTheUnloadFileWhole) {
    // A full disk or a used-up quota refuses the new file, or its taking the
    // name (a folder without room for one more name). The list, known
    // whole and its room reserved first, is written in place in the room of
    // the old one. An unload is not: its later blocks would find no room
    // either, with the old content gone; it fails, its old file whole.
    for (const char* fault : {"REFUSE_WRITE_TMP=ENOSPC", "REFUSE_WRITE_TMP=EDQUOT", "REFUSE_RENAME=ENOSPC",
                              "REFUSE_RENAME=EDQUOT"}) {
        for (const Rewrite& r : Rewrites()) {
            SCOPED_TRACE(std::string(fault) + ", " + r.what);
            dir.Write(r.file, r.before);
            dir.Write("RUVIZ.DAT", "");
            PipedResult run = Run(r, PreloadEnv(SCALE_FILE_FAULTS, {fault}));
            if (std::string(r.file) == "BROAD.DAT") {
                EXPECT_EQ(0, run.exitCode) << run.output << dir.Read("RUVIZ.DAT");
                EXPECT_EQ(r.after, dir.Read(r.file));
                EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
            } else {
                ExpectKept(r, run);
            }
        }
    }
}

TEST_F(FileRewrite, AFileThatARunMadeButCouldNotFillIsNotLeft) {
    // No file was there, and the one that the run made in place could not
    // take the content: the run fails, and there is still no file.
    const std::string longName(250, 'o');  // with ".<pid>.tmp" too long a name for a new file beside it
    const struct {
        Rewrite rewrite;
        std::vector<std::string> settings;
    } runs[] = {
        {{"list", "fanout_enter", {"COM2", "2"}, "BROAD.DAT", "", "", kListFailed},
         {"REFUSE_WRITE_TMP=ENOSPC", "REFUSE_FALLOCATE=ENOSPC"}},
        {{"unload", "descarga", {link, "42", longName, "0", "9", "D"}, longName.c_str(), "", "", kUnloadFailed},
         {"REFUSE_FALLOCATE=ENOSPC"}},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.rewrite.what);
        dir.Write("RUVIZ.DAT", "");
        ExpectFailed(c.rewrite, Run(c.rewrite, PreloadEnv(SCALE_FILE_FAULTS, c.settings)));
        EXPECT_FALSE(IsThere(c.rewrite.file));
    }
}

TEST_F(FileRewrite, AFolderDefaultAclGivesTheNewFileNothingTheOldLacked) {
    // The folder gives its new files an ACL that lets a co-worker outside
    // the group read them; the old file has none, and its new content gets
    // none either.
    const std::string acl = AccessAcl({{kUserObj, 6, kNoId},
                                       {kUser, 4, kCoworker},
                                       {kGroupObj, 4, kNoId},
                                       {kMask, 4, kNoId},
                                       {kOther, 0, kNoId}});
    if (::setxattr(dir.Path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system takes no default ACL: " << std::strerror(errno);
    for (const Rewrite& r : Rewrites()) {
        SCOPED_TRACE(r.what);
        std::remove(r.file);
        dir.Write(r.file, r.before);
        ::removexattr(r.file, "system.posix_acl_access");
        ASSERT_EQ(0, ::chmod(r.file, 0640));
        const Attributes before = AttributesOf(r.file);
        ASSERT_EQ(0u, before.extended.count("system.posix_acl_access")) << before;
        PipedResult run = Run(r);
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ(r.after, dir.Read(r.file));
        EXPECT_EQ(before, AttributesOf(r.file));
    }
}

TEST_F(FileRewrite, ARelativeLinkLeadsFromItsOwnFolder) {
    // sub/out.txt links to real.txt: the file beside the link, in sub.
    ASSERT_EQ(0, ::mkdir("sub", 0755));
    ASSERT_EQ(0, ::symlink("real.txt", "sub/out.txt"));
    dir.Write("sub/real.txt", "old\r\n");
    PipedResult run = RunTool("descarga", {link, "42", "sub/out.txt", "0", "9", "D"});
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("0001 PAO\r\n0002 LEITE\r\n", dir.Read("sub/real.txt"));
    EXPECT_EQ("real.txt", LinkText("sub/out.txt"));
    EXPECT_FALSE(IsThere("real.txt"));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.File("sub")));
}

TEST_F(FileRewrite, AnEndingSignalWaitsUntilTheFileIsWhole) {
    // A run caught half way through writing over a file: the new list
    // written in place over the start of the old one, not yet cut to its
    // length; an unload's later block half appended (as the kernel leaves a
    // write that a signal cuts short). A signal that is to end the run then
    // waits until the file is whole, and ends it after. The list is past its
    // commit point (the cut): the edit went through, and the report says so
    // before the run ends.
    sim.SetReply('D', {"0001 NEW", "0002 NEW"});
    const CaughtWrite writes[] = {
        {"list written in place", "fanout_leave", {"COM1", "1"}, {"REFUSE_RENAME=EBUSY", "PAUSE_FTRUNCATE=1"},
         "BROAD.DAT", "COM1 1\r\nCOM3 3\r\n", "COM3 3\r\n"},
        {"unload block appended", "descarga", {link, "42", "out.txt", "0", "1", "D"}, {"PAUSE_WRITE_TO=out.txt"},
         "out.txt", "0001 OLD\r\n", "0001 NEW\r\n0002 NEW\r\n"},
    };
    for (const auto& w : writes) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::string(w.what) + ", signal " + std::to_string(sig));
            ChildProcess run;
            ASSERT_TRUE(Start(run, w));
            ASSERT_TRUE(run.WaitStopped());
            EXPECT_TRUE(run.Signal(sig));
            EXPECT_TRUE(run.Signal(SIGCONT));
            EXPECT_EQ(128 + sig, run.Wait());
            EXPECT_EQ(w.after, dir.Read(w.file));
            EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
            if (std::string(w.file) == "BROAD.DAT") {
                const std::string report = dir.Read("RUVIZ.DAT");
                EXPECT_NE(std::string::npos, report.find("[EDITAR ]*ARQUIVO DE BROADCAST GRAVADO*")) << report;
            }
        }
    }
}

TEST_F(FileRewrite, AnEditCutByASignalIsToldAsItWent) {
    // An edit of the list is caught at one point of its way, and SIGTERM or
    // SIGINT comes there. Decided before its commit point (the rename of the
    // new list, or the cut of a list written in place), the old list stays,
    // and the report ends with the line of a list write that failed,
    // whatever it said of the change before; after it, the new list stays,
    // and every line of the edit is in the report. Either way the run then
    // ends by the signal, with no line after those.
    const char kOld[] = "COM1 1\r\nCOM3 3\r\n";
    const std::string kCreating = "[EDITAR ]*CRIANDO A LISTA DE BROADCAST*";
    const std::string kCopying = "[EDITAR ]*COPIANDO O ARQUIVO PARA A LISTA DE BROADCAST*";
    const std::string kRemoved = "[EDITAR ]*BALANCA REMOVIDA DO ARQUIVO DE BROADCAST*";
    const std::string kInserted = "[EDITAR ]*BALANCA INSERIDA NO ARQUIVO DE BROADCAST*";
    const std::string kChanged = "[EDITAR ]*BALANCA ALTERADA NO ARQUIVO DE BROADCAST*";
    const std::string kDeleted = "[EDITAR ]*ARQUIVO DE BROADCAST DELETADO*";
    const std::string kWritten = "[EDITAR ]*ARQUIVO DE BROADCAST GRAVADO*";
    const std::vector<std::string> leave{"COM1", "1"};
    const std::vector<std::string> enter{"COM2", "2"};
    const std::vector<std::string> change{"COM4", "3"};
    const std::vector<std::string> newList{"COM2", "2", "X"};
    const std::string mark = dir.File("mark");
    const struct {
        const char* where;
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> settings;
        bool atMark;  // signalled once the mark is made, not where the run stops
        std::string after;
        std::vector<std::string> lines;
    } cases[] = {
        {"just before the line of the change", "fanout_leave", leave,
         {"PAUSE_BEFORE_WRITE_OF=" + kRemoved}, false, kOld, {kCreating, kCopying, kRemoved, kListFailed}},
        {"new list written beside the old one, not yet synced", "fanout_leave", leave, {"PAUSE_FSYNC_OF=.tmp"},
         false, kOld, {kCreating, kCopying, kRemoved, kListFailed}},
        {"new list about to take the name", "fanout_enter", change, {"PAUSE_RENAME_TO=BROAD.DAT"}, false,
         "COM1 1\r\nCOM4:19200,n,8,1,0 3\r\n", {kCreating, kCopying, kChanged, kWritten}},
        {"new list has taken the name", "fanout_leave", leave, {"PAUSE_AFTER_RENAME_TO=BROAD.DAT"}, false,
         "COM3 3\r\n", {kCreating, kCopying, kRemoved, kWritten}},
        {"new list has taken the name, its folder slow to sync", "fanout_leave", leave,
         {"PAUSE_AFTER_RENAME_TO=BROAD.DAT", "SLOW_FSYNC_DIR_MS=300", "SLOW_GIVES_UP=1"}, false, "COM3 3\r\n",
         {kCreating, kCopying, kRemoved, kWritten}},
        {"new list refused the name after the commit point", "fanout_leave", leave,
         {"REFUSE_RENAME=EBUSY", "PAUSE_RENAME_TO=BROAD.DAT"}, false, kOld,
         {kCreating, kCopying, kRemoved, kListFailed}},
        {"list written in place, each write 0.6 s", "fanout_enter", enter,
         {"REFUSE_RENAME=EBUSY", "SLOW_WRITE_TO=/BROAD.DAT", "SLOW_WRITE_MS=600", "SLOW_WRITE_MARK=" + mark}, true,
         kOld, {kCreating, kCopying, kInserted, kListFailed}},
        {"list written in place, about to be cut", "fanout_leave", leave,
         {"REFUSE_RENAME=EBUSY", "PAUSE_FTRUNCATE=1"}, false, "COM3 3\r\n",
         {kCreating, kCopying, kRemoved, kWritten}},
        {"new list of one scale, not yet synced", "fanout_enter", newList, {"PAUSE_FSYNC_OF=.tmp"}, false, kOld,
         {kCreating, kCopying, kInserted, kListFailed}},
        {"new list of one scale has taken the name", "fanout_enter", newList,
         {"PAUSE_AFTER_RENAME_TO=BROAD.DAT"}, false, "COM2:19200,n,8,1,0 2\r\n",
         {kDeleted, kCreating, kCopying, kInserted, kWritten}},
        {"new list of one scale, just before its first line", "fanout_enter", newList,
         {"PAUSE_BEFORE_WRITE_OF=" + kDeleted}, false, "COM2:19200,n,8,1,0 2\r\n",
         {kDeleted, kCreating, kCopying, kInserted, kWritten}},
    };
    for (const auto& c : cases) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.where) + ", " + strsignal(sig));
            ::unlink(mark.c_str());
            dir.Write("RUVIZ.DAT", "");
            dir.Write("BROAD.DAT", kOld);
            ChildProcess run;
            std::vector<std::string> argv{ToolPath(c.program)};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            ASSERT_TRUE(run.Start(argv, PreloadEnv(SCALE_FILE_FAULTS, c.settings)));
            if (c.atMark) {
                ASSERT_TRUE(WaitUntil([&] { return IsThere(mark) || run.Ended(); }));
                EXPECT_TRUE(run.Signal(sig));
            } else {
                ASSERT_TRUE(run.WaitStopped());
                EXPECT_TRUE(run.Signal(sig));
                EXPECT_TRUE(run.Signal(SIGCONT));
            }
            EXPECT_EQ(128 + sig, run.Wait(20000));
            EXPECT_EQ(c.after, dir.Read("BROAD.DAT"));
            EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
            std::string wanted = RunReport(std::string(c.program) + ".exe", c.lines);
            wanted.erase(wanted.find("[FINAL  ]"));
            EXPECT_EQ(wanted, dir.Read("RUVIZ.DAT"));
        }
    }
}

TEST_F(FileRewrite, AnEndingSignalEndsAStalledWrite) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // The file system stops answering in the middle of a write: SIGTERM or
    // SIGINT still ends the run at once. The write gives up, and the file
    // is left as it was before it (the unload with its whole blocks, the
    // list with its old content) where the file system lets the cut or the
    // rewrite through; where it answers to nothing but the end of the
    // process (killable), the run waits for the write, as for any write
    // that does not give up, and a second signal ends it at once; so it
    // does where the file system holds the writes that put the file back
    // (the old length is back first).
    sim.SetReply('D', {"0001 NEW", "0002 NEW"});
    const std::vector<std::string> unload{link, "42", "out.txt", "0", "1", "D"};
    const CaughtWrite writes[] = {
        {"unload block appended", "descarga", unload, {"STALL_WRITE_TO=/out.txt"}, "out.txt", "0001 OLD\r\n",
         "0001 NEW\r\n"},
        {"unload block half appended", "descarga", unload,
         {"STALL_WRITE_TO=/out.txt", "STALL_HOW=half", "STALL_ONCE=1"}, "out.txt", "0001 OLD\r\n", "0001 NEW\r\n"},
        {"unload block appended, file system gone", "descarga", unload,
         {"STALL_WRITE_TO=/out.txt", "STALL_HOW=killable"}, "out.txt", "0001 OLD\r\n", "0001 NEW\r\n"},
        {"new unload file", "descarga", unload, {"STALL_WRITE_TO=.tmp"}, "out.txt", "0001 OLD\r\n", "0001 OLD\r\n"},
        {"new unload file, file system gone", "descarga", unload, {"STALL_WRITE_TO=.tmp", "STALL_HOW=killable"},
         "out.txt", "0001 OLD\r\n", "0001 OLD\r\n"},
        {"list written in place, reserved longer", "fanout_enter", {"COM2", "2"},
         {"REFUSE_RENAME=EBUSY", "STALL_WRITE_TO=/BROAD.DAT", "STALL_ONCE=1"}, "BROAD.DAT", "COM1 1\r\n",
         "COM1 1\r\n"},
        {"list written in place, reserved longer, its put-back held too", "fanout_enter", {"COM2", "2"},
         {"REFUSE_RENAME=EBUSY", "STALL_WRITE_TO=/BROAD.DAT"}, "BROAD.DAT", "COM1 1\r\n", "COM1 1\r\n", true},
        {"list half written in place", "fanout_leave", {"COM1", "1"},
         {"REFUSE_RENAME=EBUSY", "STALL_WRITE_TO=/BROAD.DAT", "STALL_HOW=half", "STALL_ONCE=1"}, "BROAD.DAT",
         "COM1 1\r\nCOM3 3\r\n", "COM1 1\r\nCOM3 3\r\n"},
        {"list written in place, file system gone", "fanout_leave", {"COM1", "1"},
         {"REFUSE_RENAME=EBUSY", "STALL_WRITE_TO=/BROAD.DAT", "STALL_HOW=killable"}, "BROAD.DAT",
         "COM1 1\r\nCOM3 3\r\n", "COM1 1\r\nCOM3 3\r\n"},
    };
    for (const CaughtWrite& w : writes) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(w.what) + ", signal " + std::to_string(sig));
            EndWhereItStalls(w, sig);
        }
    }
}

TEST_F(FileRewrite, AWriteThatFailedTellingNothingIsPutBackWhole) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // The file system takes half of a write, holds it, and on SIGTERM lets
    // it fail with EINTR, telling nothing of the half that went in. Every
    // byte that the write was given may have changed: the list written in
    // place gets all its old bytes back, the unload block and the report
    // line are cut off whole.
    sim.SetReply('D', {"0001 NEW", "0002 NEW"});
    const std::vector<std::string> untold{"STALL_HOW=half", "STALL_UNTOLD=1", "STALL_ONCE=1"};
    auto with = [&untold](std::vector<std::string> settings) {
        settings.insert(settings.end(), untold.begin(), untold.end());
        return settings;
    };
    const char kList[] = "127.0.0.9,4001 2\r\n127.0.0.9,4001 3\r\n127.0.0.9,4001 4\r\n";
    const std::string started = RunReport("descarga.exe", {});
    const std::string linesBefore = started.substr(0, started.find("[FINAL"));
    const CaughtWrite writes[] = {
        {"list written in place, scale left", "fanout_leave", {"127.0.0.9,4001", "2"},
         with({"REFUSE_RENAME=EBUSY", "STALL_WRITE_TO=/BROAD.DAT"}), "BROAD.DAT", kList, kList},
        {"list written in place, new list", "fanout_enter", {"127.0.0.5,4009", "5", "X"},
         with({"REFUSE_RENAME=EBUSY", "STALL_WRITE_TO=/BROAD.DAT"}), "BROAD.DAT", kList, kList},
        {"unload block appended", "descarga", {link, "42", "out.txt", "0", "1", "D"},
         with({"STALL_WRITE_TO=/out.txt"}), "out.txt", "0001 OLD\r\n", "0001 NEW\r\n"},
        {"report line", "descarga", {link, "42", "out.txt", "0", "1", "D"},
         with({"STALL_WRITE_OF=DESCARGA TERMINADA"}), "RUVIZ.DAT", "", linesBefore.c_str()},
    };
    for (const CaughtWrite& w : writes) {
        SCOPED_TRACE(w.what);
        EndWhereItStalls(w, SIGTERM);
    }
}

TEST_F(FileRewrite, APutBackThatFailsIsTold) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // The file system stops taking writes to the file as a write fails (it
    // refuses that write, or a signal made it give the write up): the cut
    // and the old bytes that would put the file back are refused too (EIO,
    // or EINTR again and again, which makes no progress). The run tells
    // it: its report gets the error line (written for it as the signal
    // ends the run), and a person at the terminal is told which file is
    // left how, so that it can be mended.
    sim.SetReply('D', {"0001 NEW", "0002 NEW"});
    const char kList[] = "127.0.0.9,4001 2\r\n127.0.0.9,4001 3\r\n127.0.0.9,4001 4\r\n";
    const std::vector<std::string> unload{link, "42", "out.txt", "0", "1", "D"};
    const std::string mark = dir.File("mark");
    auto slowList = [&mark](std::vector<std::string> settings) {
        settings.insert(settings.end(), {"REFUSE_RENAME=EBUSY", "SLOW_WRITE_TO=/BROAD.DAT", "SLOW_WRITE_MS=30",
                                         "SLOW_CHUNK=2", "SLOW_GIVES_UP=1", "SLOW_MARK_PIECE=9",
                                         "SLOW_WRITE_MARK=" + mark, "BREAK_OF=/BROAD.DAT", "BREAK_ON_SIGNAL=1"});
        return settings;
    };
    enum Signalled { NO_SIGNAL, AT_MARK, WHERE_IT_STALLS };
    const struct {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> settings;
        Signalled signalled;
        const char* file;
        const char* before;
        const char* failure;  // the error line in the report
        const char* told;     // on the terminal
    } cases[] = {
        {"list in place, given up on a signal, its put-back refused", "fanout_leave", {"127.0.0.9,4001", "2"},
         slowList({}), AT_MARK, "BROAD.DAT", kList, kListFailed,
         "cannot put BROAD.DAT back as it was: it is torn at byte 15 (its old content before that byte)"},
        {"the same, its put-back cut by EINTR again and again", "fanout_leave", {"127.0.0.9,4001", "2"},
         slowList({"BREAK_WITH=EINTR"}), AT_MARK, "BROAD.DAT", kList, kListFailed,
         "cannot put BROAD.DAT back as it was: it is torn at byte 15 (its old content before that byte)"},
        {"list in place, a piece refused and its put-back too", "fanout_leave", {"127.0.0.9,4001", "2"},
         {"REFUSE_RENAME=EBUSY", "SLOW_WRITE_TO=/BROAD.DAT", "SLOW_WRITE_MS=1", "SLOW_CHUNK=2", "SLOW_SHORT=1",
          "BREAK_OF=/BROAD.DAT", "BREAK_AT_WRITE=9"},
         NO_SIGNAL, "BROAD.DAT", kList, kListFailed,
         "cannot put BROAD.DAT back as it was: it is torn at byte 15 (its old content before that byte)"},
        {"longer list in place, its room reserved, its write refused and the cut too", "fanout_enter",
         {"127.0.0.5,4009", "5"}, {"REFUSE_RENAME=EBUSY", "BREAK_OF=/BROAD.DAT", "BREAK_AT_WRITE=1"}, NO_SIGNAL,
         "BROAD.DAT", kList, kListFailed,
         "cannot put BROAD.DAT back as it was: it is torn at byte 54 (its old content before that byte)"},
        {"unload block half appended, given up on a signal, its cut refused", "descarga", unload,
         {"STALL_WRITE_TO=/out.txt", "STALL_HOW=half", "STALL_ONCE=1", "BREAK_OF=/out.txt", "BREAK_ON_SIGNAL=1"},
         WHERE_IT_STALLS, "out.txt", "0001 OLD\r\n", kListFailed,
         "cannot put out.txt back as it was: it is torn at byte 10 (its old content before that byte)"},
        {"unload block refused part way, its cut too", "descarga", unload,
         {"SLOW_WRITE_TO=/out.txt", "SLOW_WRITE_MS=1", "SLOW_CHUNK=4", "SLOW_SHORT=1", "BREAK_OF=/out.txt",
          "BREAK_AT_WRITE=2"},
         NO_SIGNAL, "out.txt", "0001 OLD\r\n", kUnloadFailed,
         "cannot put out.txt back as it was: it is torn at byte 10 (its old content before that byte)"},
        {"new list refused, and its removal", "fanout_enter", {"COM2", "2"}, {"BREAK_OF=.tmp", "BREAK_AT_WRITE=1"},
         NO_SIGNAL, "BROAD.DAT", "COM1 1\r\n", kListFailed,
         ".tmp: it is left beside BROAD.DAT, which holds its old content"},
        {"new list held, given up on a signal, its removal refused", "fanout_enter", {"COM2", "2"},
         {"STALL_WRITE_TO=.tmp", "BREAK_OF=.tmp", "BREAK_ON_SIGNAL=1"}, WHERE_IT_STALLS, "BROAD.DAT", "COM1 1\r\n",
         kListFailed, ".tmp: it is left beside BROAD.DAT, which holds its old content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& left : Leftovers(dir.Path()))
            ::unlink(left.c_str());
        ::unlink(mark.c_str());
        dir.Write("RUVIZ.DAT", "");
        dir.Write(c.file, c.before);
        PtyProcess p;
        p.StreamTo(1, dir.File("stdout.txt"));
        std::vector<std::string> argv{ToolPath(c.program)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = PreloadEnv(SCALE_FILE_FAULTS, c.settings);
        env.push_back("LC_ALL=C");
        ASSERT_TRUE(p.Start(argv, env, dir.Path()));
        std::string unseen;
        switch (c.signalled) {
        case AT_MARK:
            ASSERT_TRUE(WaitUntil([&] { return IsThere(mark) || ChildEnded(p.Pid()); }));
            EXPECT_EQ(0, ::kill(p.Pid(), SIGTERM));
            break;
        case WHERE_IT_STALLS:
            ASSERT_TRUE(WaitsInCall(p.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
            EXPECT_EQ(0, ::kill(p.Pid(), SIGTERM));
            break;
        case NO_SIGNAL:
            break;
        }
        EXPECT_EQ(c.signalled == NO_SIGNAL ? 237 : 128 + SIGTERM, p.Wait(20000));
        // A new file left beside the list leaves the list whole.
        const bool newFileLeft = std::string(c.told).compare(0, 5, ".tmp:") == 0;
        if (newFileLeft) {
            EXPECT_EQ(c.before, dir.Read(c.file));
            EXPECT_EQ(1u, Leftovers(dir.Path()).size());
        } else {
            EXPECT_NE(c.before, dir.Read(c.file));
        }
        const std::string report = dir.Read("RUVIZ.DAT");
        const std::string failure = std::string(c.failure) + "\r\n";
        if (c.signalled == NO_SIGNAL)
            EXPECT_NE(std::string::npos, report.find(failure)) << report;
        else
            EXPECT_EQ(failure, report.substr(report.size() - std::min(report.size(), failure.size()))) << report;
        EXPECT_NE(std::string::npos, p.Screen().find(c.told)) << p.Screen();
    }
}

TEST_F(FileRewrite, TheCutOfAListWrittenInPlaceIsToldAsItWent) {
    // The cut that commits a list written in place is cut short by a signal
    // once: it is tried again, as every other step is. A cut that the file
    // system makes but reports as failed, after which it takes nothing
    // more (not the put-back either), leaves the new list whole: the run
    // reports it written.
    const char kOld[] = "COM1 1\r\nCOM3 3\r\n";
    const char* faults[][2] = {{"EINTR_FTRUNCATE_OF=/BROAD.DAT", ""},
                               {"BREAK_OF=/BROAD.DAT", "BREAK_AT_FTRUNCATE=1"}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault[0]);
        dir.Write("BROAD.DAT", kOld);
        dir.Write("RUVIZ.DAT", "");
        std::vector<std::string> settings{"REFUSE_RENAME=EBUSY", fault[0]};
        if (fault[1][0])
            settings.push_back(fault[1]);
        PipedResult run = RunTool("fanout_leave", {"COM1", "1"}, PreloadEnv(SCALE_FILE_FAULTS, settings));
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ("COM3 3\r\n", dir.Read("BROAD.DAT"));
        EXPECT_EQ(RunReport("fanout_leave.exe", {"[EDITAR ]*CRIANDO A LISTA DE BROADCAST*",
                                                 "[EDITAR ]*COPIANDO O ARQUIVO PARA A LISTA DE BROADCAST*",
                                                 "[EDITAR ]*BALANCA REMOVIDA DO ARQUIVO DE BROADCAST*",
                                                 "[EDITAR ]*ARQUIVO DE BROADCAST GRAVADO*"}),
                  dir.Read("RUVIZ.DAT"));
    }
}

TEST_F(FileRewrite, WritingInPlaceOverALargeFileTakesLittleMemory) {
    // An unload over a file of 256 MiB that has a second name, so that it is
    // written in place, under an address space of 200 MB: the run keeps
    // only the old bytes that it writes over, and succeeds. (The old file
    // is sparse: it takes no room on the disk.)
    const std::string limited = "ulimit -v 200000 && exec \"$0\" \"$@\"";
    const std::vector<std::string> args{link, "42", "out.txt", "0", "9", "D"};
    std::vector<std::string> argv{"/bin/sh", "-c", limited, ToolPath("descarga")};
    // A runtime that reserves much address space of its own (a sanitizer's)
    // cannot start under the limit.
    if (RunPiped({"/bin/sh", "-c", limited, ToolPath("descarga")}, "", true).exitCode !=
        RunTool("descarga", {}).exitCode)
        GTEST_SKIP() << "this build cannot start under an address-space limit of 200 MB";
    argv.insert(argv.end(), args.begin(), args.end());
    dir.Write("out.txt", "0001 OLD\r\n");
    ASSERT_EQ(0, ::truncate("out.txt", 256 << 20));
    ASSERT_EQ(0, ::link("out.txt", "other.txt"));
    PipedResult run = RunPiped(argv, "", true);
    EXPECT_EQ(0, run.exitCode) << run.output;
    const std::string unloaded = "0001 PAO\r\n0002 LEITE\r\n";
    struct stat st;
    ASSERT_EQ(0, ::stat("other.txt", &st));
    ASSERT_EQ(static_cast<off_t>(unloaded.size()), st.st_size);
    EXPECT_EQ(unloaded, dir.Read("other.txt"));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
}

TEST_F(FileRewrite, TheFirstOfTwoEndingSignalsEndsTheRun) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // Two ending signals come, one after the other, while the file system
    // holds a write: the run ends by the first, whatever their numbers.
    sim.SetReply('D', {"0001 NEW", "0002 NEW"});
    const CaughtWrite writes[] = {
        {"unload block appended", "descarga", {link, "42", "out.txt", "0", "1", "D"},
         {"STALL_WRITE_TO=/out.txt", "STALL_HOW=killable"}, "out.txt", "0001 OLD\r\n", "0001 NEW\r\n"},
        {"list written in place", "fanout_leave", {"COM1", "1"},
         {"REFUSE_RENAME=EBUSY", "STALL_WRITE_TO=/BROAD.DAT", "STALL_HOW=killable"}, "BROAD.DAT",
         "COM1 1\r\nCOM3 3\r\n", "COM1 1\r\nCOM3 3\r\n"},
    };
    const int pairs[][2] = {{SIGTERM, SIGINT}, {SIGINT, SIGTERM}, {SIGHUP, SIGINT}};
    for (const CaughtWrite& w : writes) {
        for (const auto& pair : pairs) {
            SCOPED_TRACE(std::string(w.what) + ", signals " + std::to_string(pair[0]) + " and " +
                         std::to_string(pair[1]));
            ChildProcess run;
            ASSERT_TRUE(Start(run, w));
            std::string unseen;
            ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
            EXPECT_TRUE(run.Signal(pair[0]));
            ASSERT_TRUE(Taken(run, pair[0])) << "the first signal waits unseen";
            ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
            EXPECT_TRUE(run.Signal(pair[1]));
            EXPECT_EQ(128 + pair[0], run.Wait(10000));
            EXPECT_EQ(w.after, dir.Read(w.file));
            EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
        }
    }
}

TEST_F(FileRewrite, ARemovalThatAFileSystemHoldsEndsNothingForGood) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // The new list is written and about to be synced when a signal comes:
    // the editor gives it up and removes it, and the file system holds that
    // removal, as it holds every removal of the file. A second signal ends
    // the program by the first: the ending hook that removes the new file
    // is held as well, and given its moment alone.
    const CaughtWrite w = {"new list given up", "fanout_leave", {"COM1", "1"},
                           {"PAUSE_FSYNC_OF=.tmp", "STALL_UNLINK_OF=.tmp"}, "BROAD.DAT",
                           "COM1 1\r\nCOM3 3\r\n", "COM1 1\r\nCOM3 3\r\n"};
    ChildProcess run;
    ASSERT_TRUE(Start(run, w));
    ASSERT_TRUE(run.WaitStopped());
    EXPECT_TRUE(run.Signal(SIGTERM));
    EXPECT_TRUE(run.Signal(SIGCONT));
    std::string unseen;
    ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
    EXPECT_TRUE(run.Signal(SIGINT));
    EXPECT_EQ(128 + SIGTERM, run.Wait(10000));
    EXPECT_EQ(w.after, dir.Read(w.file));
}

TEST_F(FileRewrite, ASignalJustBeforeAWriteStillEndsItWhenItStalls) {
    // The signal comes after the file is opened and its room reserved, just
    // before its write; the file system then takes half of the write and
    // holds the rest until a signal reaches the writer. The writer is
    // reached all the same: it gives the write up, puts the file back and
    // the run ends by the signal.
    const CaughtWrite writes[] = {
        {"unload block appended", "descarga", {link, "42", "out.txt", "0", "1", "D"},
         {"PAUSE_BEFORE_WRITE_TO=/out.txt", "STALL_WRITE_TO=/out.txt", "STALL_HOW=half", "STALL_ONCE=1"}, "out.txt",
         "0001 OLD\r\n", "0001 NEW\r\n"},
        {"list written in place", "fanout_leave", {"COM1", "1"},
         {"REFUSE_RENAME=EBUSY", "PAUSE_BEFORE_WRITE_TO=/BROAD.DAT", "STALL_WRITE_TO=/BROAD.DAT", "STALL_HOW=half",
          "STALL_ONCE=1"},
         "BROAD.DAT", "COM1 1\r\nCOM3 3\r\n", "COM1 1\r\nCOM3 3\r\n"},
    };
    sim.SetReply('D', {"0001 NEW", "0002 NEW"});
    for (const CaughtWrite& w : writes) {
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(w.what) + ", " + strsignal(sig));
            dir.Write("RUVIZ.DAT", "");
            ChildProcess run;
            ASSERT_TRUE(Start(run, w));
            ASSERT_TRUE(run.WaitStopped());
            EXPECT_TRUE(run.Signal(sig));
            EXPECT_TRUE(run.Signal(SIGCONT));
            EXPECT_EQ(128 + sig, run.Wait(10000));
            EXPECT_EQ(w.after, dir.Read(w.file));
            EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
        }
    }
}

TEST_F(FileRewrite, ASignalDuringASlowWriteLeavesTheOldFile) {
    // A file system that takes its time for each write: one that gives a
    // write up when a signal comes (as a mount with "intr" does) and takes
    // as long for the writes that put the file back, or one that finishes
    // every write whatever comes. SIGTERM comes while the file is written:
    // the run puts it back whole (the old list, the old unload file, no new
    // file beside it) however long that takes, and ends by the signal.
    sim.SetReply('D', {"0001 NEW", "0002 NEW"});
    const std::string mark = dir.File("mark");
    const std::vector<std::string> inPlace{"REFUSE_RENAME=EBUSY"};
    auto slow = [&mark](std::vector<std::string> settings, const char* to, const char* ms, bool givesUp) {
        settings.push_back(std::string("SLOW_WRITE_TO=") + to);
        settings.push_back(std::string("SLOW_WRITE_MS=") + ms);
        settings.push_back("SLOW_WRITE_MARK=" + mark);
        if (givesUp)
            settings.insert(settings.end(), {"SLOW_GIVES_UP=1", "SLOW_CHUNK=2", "SLOW_MARK_PIECE=3"});
        return settings;
    };
    const char kList[] = "COM1 1\r\nCOM3 3\r\n";
    // A list whose put-back, two bytes a call, takes more calls than a
    // put-back may make in a row without progress; without its first line
    // hardly a byte stays where it was.
    const char kLongList[] = "COM1 1\r\n127.0.0.9,4001 2\r\n127.0.0.9,4001 3\r\n127.0.0.9,4001 4\r\n";
    const std::vector<std::string> twoBytesACall{"REFUSE_RENAME=EBUSY", "SLOW_WRITE_TO=/BROAD.DAT",
                                                 "SLOW_WRITE_MS=5",     "SLOW_CHUNK=2",
                                                 "SLOW_SHORT=1",        "SLOW_GIVES_UP=1",
                                                 "SLOW_MARK_PIECE=25",  "SLOW_WRITE_MARK=" + mark};
    const struct {
        CaughtWrite w;
        const char* otherName;  // a second name, so that the file is written in place
    } cases[] = {
        {{"list in place, two bytes a call, gives up after 48 bytes", "fanout_leave", {"COM1", "1"},
          twoBytesACall, "BROAD.DAT", kLongList, kLongList}, nullptr},
        {{"list in place, scale left, gives up", "fanout_leave", {"COM1", "1"},
          slow(inPlace, "/BROAD.DAT", "40", true), "BROAD.DAT", kList, kList}, nullptr},
        {{"list in place, new list, gives up", "fanout_enter", {"COM2", "2", "X"},
          slow(inPlace, "/BROAD.DAT", "40", true), "BROAD.DAT", kList, kList}, nullptr},
        {{"unload in place, gives up", "descarga", {link, "42", "out.txt", "0", "1", "D"},
          slow({}, "/out.txt", "40", true), "out.txt", "0009 OLD\r\n0008 OLD\r\n", "0009 OLD\r\n0008 OLD\r\n"},
         "other.txt"},
        {{"list in place, scale entered, 1.5 s a write", "fanout_enter", {"COM2", "2"},
          slow(inPlace, "/BROAD.DAT", "1500", false), "BROAD.DAT", kList, kList}, nullptr},
        {{"list in place, scale entered, 0.6 s a write", "fanout_enter", {"COM2", "2"},
          slow(inPlace, "/BROAD.DAT", "600", false), "BROAD.DAT", kList, kList}, nullptr},
        {{"new list file, 1.5 s a write", "fanout_enter", {"COM2", "2"}, slow({}, ".tmp", "1500", false),
          "BROAD.DAT", kList, kList}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w.what);
        ::unlink(mark.c_str());
        ::unlink("other.txt");
        dir.Write("RUVIZ.DAT", "");
        dir.Write(c.w.file, c.w.before);
        if (c.otherName) {
            ASSERT_EQ(0, ::link(c.w.file, c.otherName));
        }
        ChildProcess run;
        ASSERT_TRUE(Start(run, c.w));
        ASSERT_TRUE(WaitUntil([&] { return IsThere(mark) || run.Ended(); }));
        EXPECT_TRUE(run.Signal(SIGTERM));
        EXPECT_EQ(128 + SIGTERM, run.Wait(20000));
        EXPECT_EQ(c.w.after, dir.Read(c.w.file));
        EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
        EXPECT_EQ(std::string::npos, dir.Read("RUVIZ.DAT").find("GRAVADO"));
    }
}

TEST_F(FileRewrite, ASignalDuringASlowOpenEndsTheEditWithItsOldList) {
    // A file system that takes 60 ms to open a file and gives the open up
    // when a signal comes (a user-space file system). SIGTERM comes while the
    // edit opens its new list: the open gives up, and the edit ends with the
    // old list, by the signal. The open used to be tried again for as long
    // as the run was asked to give up, each try cut short again.
    const std::string mark = dir.File("mark");
    const char kList[] = "COM1 1\r\nCOM3 3\r\n";
    const CaughtWrite cases[] = {
        {"new list, scale entered", "fanout_enter", {"COM2", "2"},
         {"SLOW_OPEN_OF=.tmp", "SLOW_OPEN_MS=60", "SLOW_WRITE_MARK=" + mark}, "BROAD.DAT", kList, kList},
        {"new list, scale left", "fanout_leave", {"COM1", "1"},
         {"SLOW_OPEN_OF=.tmp", "SLOW_OPEN_MS=60", "SLOW_WRITE_MARK=" + mark}, "BROAD.DAT", kList, kList},
    };
    for (const CaughtWrite& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(mark.c_str());
        dir.Write("RUVIZ.DAT", "");
        ChildProcess run;
        ASSERT_TRUE(Start(run, c));
        ASSERT_TRUE(WaitUntil([&] { return IsThere(mark) || run.Ended(); }));
        EXPECT_TRUE(run.Signal(SIGTERM));
        EXPECT_EQ(128 + SIGTERM, run.Wait(10000));
        EXPECT_EQ(c.after, dir.Read(c.file));
        EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
    }
}

TEST_F(FileRewrite, ACutAppendTakesBackOnlyItsOwnBytes) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // Two runs add totals to one file. The file system holds the first
    // one's block half written; the second one runs meanwhile, and SIGTERM
    // then ends the first. The first takes back its own half block alone:
    // the second one waits for the first one's lock on the file and appends
    // after it has let the file go; where the file takes no lock, the
    // second one's blocks come after the half block, and the first leaves
    // the file as it is rather than cut them off.
    const struct {
        const char* what;
        std::vector<std::string> settings;  // of both runs
        const char* after;
    } cases[] = {
        {"the file takes a lock", {}, "old\r\nT2a\r\nT2b\r\n"},
        {"the file takes no lock", {"FAIL_FLOCK=ENOLCK"}, "old\r\nT1T2a\r\nT2b\r\n"},
    };
    sim.SetReply('R', {"T1a", "T1b"});
    SimScale& other = scales.Add(43);
    other.SetReply('R', {"T2a", "T2b"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("tot.txt", "old\r\n");
        std::vector<std::string> held = c.settings;
        held.insert(held.end(), {"STALL_WRITE_TO=/tot.txt", "STALL_HOW=half", "STALL_ONCE=1"});
        ChildProcess first, second;
        ASSERT_TRUE(first.Start({ToolPath("tally_fetch"), link, "42", "tot.txt", "0", "1", "R"},
                                PreloadEnv(SCALE_FILE_FAULTS, held)));
        std::string unseen;
        ASSERT_TRUE(WaitsInCall(first.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
        ASSERT_TRUE(second.Start({ToolPath("tally_fetch"), LoopbackLink(other.Port()), "43", "tot.txt", "0", "1", "R"},
                                 PreloadEnv(SCALE_FILE_FAULTS, c.settings)));
        // The second run ends, or waits for the first one's lock on the file.
        ASSERT_TRUE(
            WaitUntil([&] { return second.Ended() || WaitsInCall(second.Pid(), SYS_flock, "", unseen, 100); }));
        EXPECT_TRUE(first.Signal(SIGTERM));
        EXPECT_EQ(128 + SIGTERM, first.Wait(20000));
        EXPECT_EQ(0, second.Wait(20000));
        EXPECT_EQ(c.after, dir.Read("tot.txt"));
    }
}

TEST_F(FileRewrite, ACutAppendWithoutALockLeavesBytesThatAnotherRunAppendedFirst) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // The file takes no lock. The first run has read where the file ends
    // and is about to append a long block of totals; the second appends its
    // short blocks just then, and ends. The first one's write then puts
    // nothing in before the file system holds it, and SIGTERM ends it: the
    // file is longer than it was by less than that block, but by none of
    // the first run's bytes, and the cut leaves it as it is.
    const std::string longBlock(40, 'L');
    sim.SetReply('R', {longBlock, "T1b"});
    SimScale& other = scales.Add(43);
    other.SetReply('R', {"T2a", "T2b"});
    dir.Write("tot.txt", "old\r\n");
    ChildProcess first, second;
    ASSERT_TRUE(first.Start({ToolPath("tally_fetch"), link, "42", "tot.txt", "0", "1", "R"},
                            PreloadEnv(SCALE_FILE_FAULTS, {"FAIL_FLOCK=ENOLCK", "PAUSE_BEFORE_WRITE_TO=/tot.txt",
                                                           "STALL_WRITE_TO=/tot.txt", "STALL_ONCE=1"})));
    ASSERT_TRUE(first.WaitStopped());
    ASSERT_TRUE(second.Start({ToolPath("tally_fetch"), LoopbackLink(other.Port()), "43", "tot.txt", "0", "1", "R"},
                             PreloadEnv(SCALE_FILE_FAULTS, {"FAIL_FLOCK=ENOLCK"})));
    EXPECT_EQ(0, second.Wait(20000));
    EXPECT_TRUE(first.Signal(SIGCONT));
    std::string unseen;
    ASSERT_TRUE(WaitsInCall(first.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
    EXPECT_TRUE(first.Signal(SIGTERM));
    EXPECT_EQ(128 + SIGTERM, first.Wait(20000));
    EXPECT_EQ("old\r\nT2a\r\nT2b\r\n", dir.Read("tot.txt"));
}

TEST_F(FileRewrite, APokeSignalBlockedByTheParentStillReachesTheWriter) {
    SKIP_WITHOUT_PTRACE_ACCESS();
    // The parent blocks the signal that the run pokes its writer with (the
    // mask goes through exec). The file system takes half of the list's
    // write in place and holds the rest until a signal reaches the writer:
    // SIGTERM still has it give up, and the old list comes back.
    const CaughtWrite w{"list written in place", "fanout_leave", {"COM1", "1"},
                        {"REFUSE_RENAME=EBUSY", "STALL_WRITE_TO=/BROAD.DAT", "STALL_HOW=half", "STALL_ONCE=1"},
                        "BROAD.DAT", "COM1 1\r\nCOM3 3\r\n", "COM1 1\r\nCOM3 3\r\n"};
    ChildProcess run;
    run.HoldBack(SIGRTMIN);
    ASSERT_TRUE(Start(run, w));
    std::string unseen;
    ASSERT_TRUE(WaitsInCall(run.Pid(), SYS_rt_sigsuspend, "", unseen)) << unseen;
    EXPECT_TRUE(run.Signal(SIGTERM));
    EXPECT_EQ(128 + SIGTERM, run.Wait(20000));
    EXPECT_EQ(w.after, dir.Read(w.file));
}

TEST_F(FileRewrite, ALinkedListIsEditedWhereItLives) {
    // BROAD.DAT links to a list that several working folders share: the
    // editors change that list and leave the link as it is, and a load
    // reaches the scales it lists.
    TempDir shared;
    // Scales of one address share the first one's port: each its own.
    SimScale& listed = scales.Add(11, false, SimPlatform::E, "127.0.0.2");
    const std::string listedLink = "127.0.0.2," + std::to_string(listed.Port());
    SimScale& command = scales.Add(13);
    shared.Write("BROAD.DAT", "COM1 1\r\n");
    std::string sharedPath = shared.Path();
    const std::string text = std::string("../") + ::basename(&sharedPath[0]) + "/BROAD.DAT";
    ASSERT_EQ(0, ::symlink(text.c_str(), "BROAD.DAT"));
    // The list itself is the lock of every name of it: no lock file.
    auto lockFileMade = [&shared] { return IsThere(shared.File("BROAD.DAT.lock")) || IsThere("BROAD.DAT.lock"); };
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string after;
    } steps[] = {
        {"fanout_enter", {"COM2", "2"}, "COM1 1\r\nCOM2:19200,n,8,1,0 2\r\n"},
        {"fanout_leave", {"COM1", "1"}, "COM2:19200,n,8,1,0 2\r\n"},
        {"fanout_enter", {listedLink, "11", "X"}, listedLink + " 11\r\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.program) + " " + s.args[1]);
        PipedResult run = RunTool(s.program, s.args);
        EXPECT_EQ(0, run.exitCode) << run.output << dir.Read("RUVIZ.DAT");
        EXPECT_EQ(text, LinkText("BROAD.DAT"));
        EXPECT_EQ(s.after, shared.Read("BROAD.DAT"));
        EXPECT_FALSE(lockFileMade());
        EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
        EXPECT_EQ(std::vector<std::string>{}, Leftovers(shared.Path()));
    }
    dir.Write("plu.txt", "0001*abc\n");
    PipedResult load = RunTool("index_fanout", {LoopbackLink(command.Port()), "13", "plu.txt", "0", "0"});
    EXPECT_EQ(0, load.exitCode) << load.output << dir.Read("RUVIZ.DAT");
    EXPECT_FALSE(lockFileMade());
    for (SimScale* s : {&listed, &command}) {
        std::vector<std::string> taken = TakenFrames(*s);
        ASSERT_FALSE(taken.empty());
        EXPECT_EQ("SOH E", taken.front());
        EXPECT_EQ("SOH M", taken.back());
    }
}

TEST_F(FileRewrite, EditorsThroughTwoLinksToOneListAllLand) {
    // Two working folders link one list, one by a relative and one by a
    // whole path: their editors take one lock, so none writes over another.
    constexpr int kRuns = 20;
    TempDir shared, one, two;
    shared.Write("BROAD.DAT", "COM1 1\r\n");
    std::string sharedPath = shared.Path();
    const std::string relative = std::string("../") + ::basename(&sharedPath[0]) + "/BROAD.DAT";
    ASSERT_EQ(0, ::symlink(relative.c_str(), one.File("BROAD.DAT").c_str()));
    ASSERT_EQ(0, ::symlink(shared.File("BROAD.DAT").c_str(), two.File("BROAD.DAT").c_str()));
    std::vector<std::vector<std::string>> programs;
    std::string wanted = "COM1 1\r\n";
    for (const auto& scale : ScalesToEnter(kRuns, wanted))
        programs.push_back({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", (programs.size() % 2 ? one : two).Path(),
                            ToolPath("fanout_enter"), scale[0], scale[1]});
    RunAtOneMoment(programs);
    std::string list = shared.Read("BROAD.DAT");
    EXPECT_EQ(SortedLines(wanted), SortedLines(list)) << list;
    EXPECT_EQ(relative, LinkText(one.File("BROAD.DAT")));
    EXPECT_EQ(shared.File("BROAD.DAT"), LinkText(two.File("BROAD.DAT")));
}

TEST_F(FileRewrite, AnOutputOfTheProcessOwnIsWrittenThrough) {
    // A name that leads to what the caller gave the program (as /dev/stdout
    // does), here a file: every block goes there, none to a file that took
    // the name.
    dir.Write("out.txt", "old\r\n");
    ASSERT_EQ(0, ::symlink("/proc/self/fd/1", "stdout"));
    PipedResult run = RunPiped({"/bin/sh", "-c", "exec \"$0\" \"$@\" 1<>out.txt", ToolPath("descarga"), link, "42",
                                "stdout", "0", "9", "D"},
                               "", true);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("0001 PAO\r\n0002 LEITE\r\n", dir.Read("out.txt"));
    EXPECT_EQ("/proc/self/fd/1", LinkText("stdout"));
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(dir.Path()));
}

}  // namespace
