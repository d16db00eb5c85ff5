/*
 * Wraps the ffmpeg and ffprobe command-line tools, plus a few OpenCV and file helpers, for tests.
 * Each command goes through run, which collects the child's standard output through popen, and
 * each path these functions put in a command is wrapped by quote first. probe and the frame-time
 * functions parse ffprobe's JSON or CSV output. mp4VideoEditEnd instead reads the file's bytes and
 * walks its box tree with forEachBox. TempDir makes a unique folder and removes it, with its
 * contents, when destroyed.
 */
#include "media_tools.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <opencv2/imgproc.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace media {

// Reads the pipe to its end in 64 KiB chunks. Standard error is not collected unless the command
// redirects it.
std::string run(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Wraps the text in single quotes and turns each quote inside into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool ffmpeg(const std::string& arguments, const std::string& output)
{
    int status = 0;
    // The tool's messages are merged into the output and dropped; only the exit status decides.
    run("ffmpeg -nostdin -v error -y " + arguments + " " + quote(output) + " 2>&1", &status);
    return status == 0;
}

// Returns the first stream of that type. The pointer points into streams, so it lives only as long
// as this Probe and its vector.
const Stream* Probe::video() const
{
    for (const Stream& s : streams) {
        if (s.type == "video")
            return &s;
    }
    return nullptr;
}

const Stream* Probe::audio() const
{
    for (const Stream& s : streams) {
        if (s.type == "audio")
            return &s;
    }
    return nullptr;
}

Probe probe(const std::string& path)
{
    Probe result;
    int status = 0;
    // -count_packets is what makes nb_read_packets appear. On failure ok stays false and streams
    // stays empty.
    const std::string json =
        run("ffprobe -v error -count_packets -show_entries "
            "stream=codec_type,codec_name,start_time,duration,width,height,"
            "sample_aspect_ratio,display_aspect_ratio,color_space,color_range,"
            "r_frame_rate,level,nb_read_packets:stream_side_data=side_data_type,rotation:format=duration -of json " +
                quote(path) + " 2>/dev/null",
            &status);
    if (status != 0)
        return result;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    // ffprobe's JSON gives these numbers as strings, so a missing key or "N/A" reads as 0.
    const auto number = [](const QJsonObject& o, const char* key) { return o.value(key).toString().toDouble(); };
    for (const QJsonValue& v : root.value("streams").toArray()) {
        const QJsonObject o = v.toObject();
        Stream s;
        s.type = o.value("codec_type").toString().toStdString();
        s.codec = o.value("codec_name").toString().toStdString();
        s.startTime = number(o, "start_time");
        s.duration = number(o, "duration");
        s.width = o.value("width").toInt();
        s.height = o.value("height").toInt();
        s.sampleAspect = o.value("sample_aspect_ratio").toString().toStdString();
        s.displayAspect = o.value("display_aspect_ratio").toString().toStdString();
        s.colorSpace = o.value("color_space").toString().toStdString();
        s.colorRange = o.value("color_range").toString().toStdString();
        s.frameRate = o.value("r_frame_rate").toString().toStdString();
        s.packets = o.value("nb_read_packets").toString().toLongLong();
        s.level = o.value("level").toInt();
        // If a stream lists several display matrices, the last one sets rotation.
        for (const QJsonValue& side : o.value("side_data_list").toArray()) {
            const QJsonObject d = side.toObject();
            if (d.value("side_data_type").toString() == "Display Matrix") {
                s.displayMatrix = true;
                s.rotation = d.value("rotation").toInt();
            }
        }
        result.streams.push_back(s);
    }
    result.duration = number(root.value("format").toObject(), "duration");
    result.ok = true;
    return result;
}

std::vector<double> videoFrameTimes(const std::string& path)
{
    // Packets come in decode order; the sort below puts B-frame times into presentation order.
    const std::string csv = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                                quote(path) + " 2>/dev/null");
    std::vector<double> times;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line != "N/A")
            times.push_back(std::stod(line));
    }
    std::sort(times.begin(), times.end());
    return times;
}

double videoEndTime(const std::string& path)
{
    const std::string csv = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time "
                                "-of csv=p=0 " +
                                quote(path) + " 2>/dev/null");
    double end = 0.0;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        // Skips lines without a comma or without a time. For example, "0.040000,0.040000" gives an
        // end of 0.08.
        if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0)
            continue;
        const std::string duration = line.substr(comma + 1);
        end = std::max(end, std::stod(line.substr(0, comma)) + (duration == "N/A" ? 0.0 : std::stod(duration)));
    }
    return end;
}

namespace {

// Reads `width` bytes as one big-endian number. Bytes past the end of the buffer are skipped, so a
// box cut short gives a smaller value.
uint64_t bigEndian(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int k = 0; k < width && at + k < bytes.size(); ++k)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

// Calls `visit(type, body offset, end)` for each box between `from` and `to`.
template <typename Visit> void forEachBox(const std::string& bytes, size_t from, size_t to, Visit visit)
{
    // A size of 1 means a 64-bit size follows the type; a size of 0 means the box runs to `to`. A
    // size smaller than its header or reaching past `to` stops the walk. For example, 00 00 00 10
    // "mvhd" is 16 bytes with its body at from + 8.
    while (from + 8 <= to) {
        uint64_t size = bigEndian(bytes, from, 4);
        size_t header = 8;
        if (size == 1) {
            size = bigEndian(bytes, from + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = to - from;
        }
        if (size < header || from + size > to)
            return;
        visit(bytes.substr(from + 4, 4), from + header, from + size);
        from += size;
    }
}

} // namespace

double mp4VideoEditEnd(const std::string& path)
{
    const std::string bytes = readFile(path);
    double end = -1.0;
    forEachBox(bytes, 0, bytes.size(), [&](const std::string& type, size_t body, size_t stop) {
        if (type != "moov")
            return;
        uint64_t timescale = 0;
        forEachBox(bytes, body, stop, [&](const std::string& inner, size_t b, size_t e) {
            if (inner == "mvhd")
                timescale = bigEndian(bytes, b + (bytes[b] == 1 ? 20 : 12), 4);
            if (inner != "trak" || timescale == 0)
                return;
            bool video = false;
            uint64_t edited = 0;
            bool hasEdits = false;
            forEachBox(bytes, b, e, [&](const std::string& part, size_t pb, size_t pe) {
                if (part == "mdia") {
                    forEachBox(bytes, pb, pe, [&](const std::string& t, size_t hb, size_t) {
                        // In hdlr, the handler type follows 4 bytes of version/flags and 4 bytes
                        // of pre_defined.
                        if (t == "hdlr" && bytes.compare(hb + 8, 4, "vide") == 0)
                            video = true;
                    });
                }
                if (part == "edts") {
                    forEachBox(bytes, pb, pe, [&](const std::string& t, size_t lb, size_t) {
                        if (t != "elst")
                            return;
                        const bool wide = bytes[lb] == 1;
                        const uint64_t count = bigEndian(bytes, lb + 4, 4);
                        for (uint64_t k = 0; k < count; ++k)
                            edited += bigEndian(bytes, lb + 8 + k * (wide ? 20 : 12), wide ? 8 : 4);
                        hasEdits = true;
                    });
                }
            });
            // Only the first video track with an edit list sets the result.
            if (video && hasEdits && end < 0)
                end = double(edited) / double(timescale);
        });
    });
    return end;
}

std::vector<int16_t> decodeAudio(const std::string& path, double seconds)
{
    std::ostringstream cmd;
    cmd << "ffmpeg -nostdin -v error -i " << quote(path) << " -map 0:a:0 -t " << seconds
        << " -f s16le -ac 1 -ar 8000 - 2>/dev/null";
    const std::string raw = run(cmd.str());
    std::vector<int16_t> samples(raw.size() / 2);
    std::copy(raw.data(), raw.data() + samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

double rms(const std::vector<int16_t>& samples)
{
    if (samples.empty())
        return 0.0;
    double sum = 0.0;
    for (int16_t s : samples)
        sum += double(s) * s;
    // Scaled so that full scale is about 1. For example, a constant 16384 gives 0.5.
    return std::sqrt(sum / samples.size()) / 32768.0;
}

double meanDifference(const cv::Mat& a, const cv::Mat& b)
{
    // 255 is the largest difference an 8-bit value can have, so mismatched or empty pictures count
    // as wholly different.
    if (a.size() != b.size() || a.type() != b.type() || a.empty())
        return 255.0;
    // The sum of absolute differences over every channel value, divided by the number of those
    // values.
    return cv::norm(a, b, cv::NORM_L1) / (double(a.total()) * a.channels());
}

cv::Mat decodeFrameRgb(const std::string& path, int width, int height, int index, bool exact, const std::string& matrix)
{
    std::string scale;
    if (exact)
        scale = "flags=accurate_rnd+full_chroma_int";
    if (!matrix.empty())
        scale += (scale.empty() ? "" : ":") + std::string("in_color_matrix=") + matrix;
    std::ostringstream cmd;
    // The comma inside eq() is escaped so the filtergraph does not split there.
    cmd << "ffmpeg -nostdin -v error -i " << quote(path) << " -vf "
        << quote("select=eq(n\\," + std::to_string(index) + ")" + (scale.empty() ? "" : ",scale=" + scale))
        << " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    const std::string raw = run(cmd.str());
    // A failed decode or a wrong size gives an empty Mat.
    if (raw.size() != size_t(width) * height * 3)
        return {};
    cv::Mat frame(height, width, CV_8UC3);
    // The bytes stay in RGB order in a CV_8UC3 Mat, not in OpenCV's usual BGR; callers compare
    // against converted frames.
    std::copy(raw.begin(), raw.end(), frame.data);
    return frame;
}

cv::Mat testFrame(int width, int height, int index)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x)
            row[x] = cv::Vec3b(uchar(x * 255 / std::max(width - 1, 1)), uchar(y * 255 / std::max(height - 1, 1)),
                               uchar((index * 7) & 255));
    }
    // The box side is a sixth of the smaller side, at least 4, and the box moves 5 pixels per
    // index with wrap-around. For example, at 64x48 the box is 8 and x0 = (index * 5) % 56.
    const int box = std::max(4, std::min(width, height) / 6);
    const int x0 = (index * 5) % std::max(width - box, 1);
    cv::rectangle(frame, cv::Rect(x0, height / 3, box, box), cv::Scalar(255, 255, 255), cv::FILLED);
    return frame;
}

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "lumitra-media-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why a writable buffer is passed.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> TempDir::entries() const
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // close() flushes, so fail() afterwards also reports write errors.
    out.close();
    return !out.fail();
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace media
