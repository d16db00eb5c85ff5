#include "player_decoders.h"

#include "playback_rules.h"

#include <QThread>

#include <gst/gst.h>

#include <cstring>
#include <mutex>

namespace {

constexpr double kUnstatedFrameRate = 30.0;

bool isVideoDecoder(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Decoder") && std::strstr(klass, "Video");
}

// libav's decoders take their thread count from "max-threads" (0: one per
// core) when their input's format arrives.
bool takesThreadCount(GstElement* element)
{
    GParamSpec* threads = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
    return threads && G_PARAM_SPEC_VALUE_TYPE(threads) == G_TYPE_INT && (threads->flags & G_PARAM_WRITABLE);
}

// Sets the decoder's threads from each format it is given, before the
// decoder reads it.
GstPadProbeReturn onDecoderInput(GstPad*, GstPadProbeInfo* info, gpointer decoder)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure* format = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0, num = 0, den = 0;
    if (!format || !gst_structure_get_int(format, "width", &width) || !gst_structure_get_int(format, "height", &height))
        return GST_PAD_PROBE_OK;
    const double fps = gst_structure_get_fraction(format, "framerate", &num, &den) && den > 0 ? double(num) / den : 0.0;
    g_object_set(decoder, "max-threads", player_decoders::threadsFor(width, height, fps), nullptr);
    return GST_PAD_PROBE_OK;
}

// Called for every element added to any bin of the process, on the thread
// that adds it, before the element has seen its input.
gboolean onElementAdded(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2 || !G_VALUE_HOLDS(&values[1], GST_TYPE_ELEMENT))
        return TRUE;
    auto* element = static_cast<GstElement*>(g_value_get_object(&values[1]));
    if (!element || !isVideoDecoder(element) || !takesThreadCount(element))
        return TRUE;
    if (GstPad* input = gst_element_get_static_pad(element, "sink")) {
        // The probe lives as long as the pad, which the decoder owns.
        gst_pad_add_probe(input, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDecoderInput, element, nullptr);
        gst_object_unref(input);
    }
    return TRUE; // the hook stays for the process's life
}

} // namespace

int player_decoders::threadsFor(int width, int height, double framesPerSecond)
{
    const double fps = framesPerSecond > 0 ? framesPerSecond : kUnstatedFrameRate;
    const double pixelsPerSecond = double(qMax(width, 0)) * double(qMax(height, 0)) * fps;
    // Bounded before it becomes an integer: a stream may claim any rate.
    return playback_rules::decoderThreads(qint64(qMin(pixelsPerSecond, 1e15)), QThread::idealThreadCount());
}

bool player_decoders::shareCores()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return;
        const guint added = g_signal_lookup("element-added", GST_TYPE_BIN);
        if (added == 0)
            return;
        g_signal_add_emission_hook(added, 0, onElementAdded, nullptr, nullptr);
        installed = true;
    });
    return installed;
}
