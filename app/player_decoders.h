// How the players decode video on this platform. Qt Multimedia plays
// through GStreamer here, and GStreamer's software H.264 decoder takes one
// thread per core (plus one) for each player: the two players of
// side-by-side playback decoded with twice the machine's cores, and every
// thread keeps further pictures in memory. In a fresh process each of those
// pictures is new memory, which a loaded machine hands out slowly, so a 4K
// result's first Play fell a second behind its original and then skipped
// ahead. Each video decoder is given the threads its picture rate needs
// instead (playback_rules::decoderThreads).
#pragma once

#include <QtGlobal>

namespace player_decoders {

// From now on, every video decoder made in this process takes the threads
// its video's picture rate needs. Call before the players are made; later
// calls do nothing. False when GStreamer cannot be started (the players
// then report their own error).
bool shareCores();

// The threads a decoder is given for a video of `width` x `height` at
// `framesPerSecond` (0 or less when the stream does not say: taken as 30).
int threadsFor(int width, int height, double framesPerSecond);

} // namespace player_decoders
