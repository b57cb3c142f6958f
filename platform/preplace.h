// Replacing the whole content of a file, safely: the old content stays whole
// until the new one is on the disk, and the file keeps all else that it had
// (its owner, group, permission bits, extended attributes with its ACL, its
// other names, a link that leads to it).
#pragma once
#include <cstddef>
#include <string>

#include "platform/pwritten.h"

namespace plat {

// How ReplaceFile went.
enum ReplaceOutcome {
    REPLACED,             // the file holds the bytes and nothing else, on the disk
    REPLACE_NOT_MADE,     // the file could not be opened or made (errno); it is as it was
    REPLACE_NOT_WRITTEN   // the bytes did not go in whole (errno); the file is as it was,
                          // unless it was written in place and could not be put back
                          // whole, or only its last sync failed, the new bytes whole in it
};

// Whether a new file that finds no room for the bytes (a full disk, a quota
// used up) lets the file be written in place, in the room the old content
// takes: for a content that is known whole, and reserved before anything is
// written over. Otherwise the replacement fails and the old file stays.
enum NoRoomForNewFile {
    NO_ROOM_FAILS,
    NO_ROOM_WRITES_IN_PLACE
};

// Makes the bytes the whole content of the file at path, created when
// missing. A symbolic link at path is followed to the file that it names,
// which is the one replaced (the link stays), where the link may be
// followed; what the name leads to must be a file that may be written
// (kind), and none of the files apart (ResolveWrittenName). A name that
// the guard refuses is REPLACE_NOT_MADE, nothing changed.
//
// The bytes go to a new file beside that file (its name with ".<pid>.tmp"
// added), which takes over the old file's owner, group, extended attributes
// and permission bits, is synced, and then takes the name; the folder is
// synced after. While the new file stands apart, the ending signals remove
// it (HoldTemporaryFile); it is written in a write window (WriteWindow), and
// a signal that comes meanwhile ends the replacement, the old file whole.
//
// Where that way is closed for a reason other than the content, the file is
// written in place instead, as it stands: a name that is not a file of its
// own (/dev/null as an output, a file with other names too, one that the
// process may not write), a new file that cannot be made beside it or given what the
// old one has, a new file that the file system does not let take the name,
// and, when noRoom says so, a new file without room for the bytes. In place,
// the room for the bytes is reserved first, so that a full disk or a
// file-size limit refuses the write before anything is written over; then
// the file is written from its start, the new bytes synced, the file cut
// to the new length and synced, in a write window (WriteWindow). Until the
// cut, a step that fails, or that an ending signal cuts short, is followed
// by the old bytes that the write went over and the old length
// (UndoableWrite: a file that the process may only write gets its old
// length alone). A file that was not there before and could not be filled
// is taken away again. A file that is written in place by several
// programs must be guarded by a lock that its readers take too.
ReplaceOutcome ReplaceFile(const char* path, const void* data, size_t n, NoRoomForNewFile noRoom,
                           WrittenKind kind = WRITTEN_FILE, const char* const* apart = nullptr);

}  // namespace plat
