// Two real clips for the playback tests, made once per test program: a
// 3-second 320x240 source with a 440 Hz tone (ffmpeg command-line tool) and
// its x2 result from a real video job of the engine; and a larger clip
// for the panels' scrolling.
#pragma once

#include <QString>

struct PlaybackClips {
    QString folder;
    QString source; // 320x240, 25 fps, 3 s, AAC tone
    QString result; // 640x480, the job's output with the source's audio
    QString large;  // 960x720, 3 s, no sound: larger than a panel
};

// Makes the clips on first use; fails the calling test when a tool fails.
const PlaybackClips& playbackClips();
