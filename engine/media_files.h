// The user's media files as the engine and the window both treat them: which
// names are opened at all, how a video is opened, and when two names are
// one file.
#pragma once

#include <QString>

namespace cv {
class VideoCapture;
}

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

// Opens a video file to be read frame by frame, by videoFileName(), with
// the FFmpeg back end only (others read a name as a pipeline description).
// False when it does not open, also when OpenCV throws.
bool openVideo(cv::VideoCapture& capture, const QString& path);

// True when the two paths name one file: the same absolute path apart from
// letter case, the same canonical path (symbolic links and ".." resolved;
// the last part need not exist yet), or, for two existing files, the same
// device and inode (hard links).
bool sameFile(const QString& a, const QString& b);

} // namespace media_files
