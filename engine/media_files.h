// The user's media files as the engine and the window both treat them: which
// names are opened at all, and when two names are one file.
#pragma once

#include <QString>

namespace media_files {

// True when the path names a regular file (after symbolic links). Found out
// without opening it: a FIFO would hold an open until a writer comes, and a
// device may never end.
bool isRegularFile(const QString& path);

// The name a video file is opened by to be read frame by frame: its
// absolute path (a relative "concat:a|b" is the file of that name, never an
// FFmpeg protocol), for a regular file only, and for a name holding "%" only
// when it has a video suffix (otherwise FFmpeg may read it as the pattern of
// an image sequence). Empty when the file is not to be opened.
QString videoFileName(const QString& path);

// True when the two paths name one file: the same absolute path apart from
// letter case, the same canonical path (symbolic links and ".." resolved;
// the last part need not exist yet), or, for two existing files, the same
// device and inode (hard links).
bool sameFile(const QString& a, const QString& b);

} // namespace media_files
