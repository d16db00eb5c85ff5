// The players' video decoders take the threads their picture rate needs:
// a real libav decoder, added to a bin as a player adds it, is handed its
// input's format.
#include "player_decoders.h"

#include <gst/gst.h>

#include <gtest/gtest.h>

namespace {

// The decoder's "max-threads" once a format of `caps` has reached it.
int threadsAfterFormat(const char* caps)
{
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* decoder = gst_element_factory_make("avdec_h264", nullptr);
    if (!decoder) {
        gst_object_unref(bin);
        return -1;
    }
    gst_bin_add(GST_BIN(bin), decoder);
    GstPad* input = gst_element_get_static_pad(decoder, "sink");
    gst_pad_set_active(input, TRUE);
    gst_pad_send_event(input, gst_event_new_stream_start("decoder-threads"));
    gst_pad_send_event(input, gst_event_new_caps(gst_caps_from_string(caps)));
    int threads = -1;
    g_object_get(decoder, "max-threads", &threads, nullptr);
    gst_pad_set_active(input, FALSE);
    gst_object_unref(input);
    gst_object_unref(bin);
    return threads;
}

} // namespace

TEST(PlayerDecoders, EachVideoDecoderTakesTheThreadsItsPictureRateNeeds)
{
    ASSERT_TRUE(player_decoders::shareCores());
    const struct {
        const char* caps;
        int width, height;
        double fps;
    } rows[] = {
        {"video/x-h264,stream-format=byte-stream,alignment=au,width=3840,height=2160,framerate=25/1", 3840, 2160, 25},
        {"video/x-h264,stream-format=byte-stream,alignment=au,width=1920,height=1080,framerate=30000/1001", 1920, 1080,
         30000.0 / 1001},
        {"video/x-h264,stream-format=byte-stream,alignment=au,width=3840,height=2160,framerate=60/1", 3840, 2160, 60},
        // No frame rate given: taken as 30.
        {"video/x-h264,stream-format=byte-stream,alignment=au,width=7680,height=4320", 7680, 4320, 0},
    };
    for (const auto& r : rows) {
        const int threads = threadsAfterFormat(r.caps);
        ASSERT_NE(threads, -1) << "no H.264 decoder";
        EXPECT_EQ(threads, player_decoders::threadsFor(r.width, r.height, r.fps)) << r.caps;
        EXPECT_GE(threads, 1) << r.caps; // never left at one per core
    }
    // The unstated rate is counted as 30 pictures a second.
    EXPECT_EQ(player_decoders::threadsFor(7680, 4320, 0), player_decoders::threadsFor(7680, 4320, 30));
}
