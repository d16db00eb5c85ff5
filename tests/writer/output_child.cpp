// A job's writer in a process of its own, so that a test can kill it in the
// middle of writing:
//
//   lumitra_output_child video|image OUTPUT
//
// starts writing OUTPUT (a video through the H.264 writer, a picture's bytes
// through the output file), prints "writing" on standard output once its
// temporary file is there, and goes on only when its standard input ends:
// then the picture is discarded and the video finished.
#include "h264_mp4_writer.h"
#include "media_tools.h"
#include "output_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string output = argv[2];
    const auto waitForTheEndOfInput = [] {
        std::printf("writing\n");
        std::fflush(stdout);
        while (std::getchar() != EOF) {}
    };
    if (std::strcmp(argv[1], "video") == 0) {
        H264Mp4Writer writer;
        H264Mp4Writer::Options options;
        options.preset = "ultrafast";
        if (!writer.open(output, "", 64, 48, 25.0, options))
            return 1;
        for (int i = 0; i < 5; ++i) {
            if (!writer.write(media::testFrame(64, 48, i)))
                return 1;
        }
        waitForTheEndOfInput();
        return writer.finish() ? 0 : 1;
    }
    OutputFile file;
    if (!file.open(output, OutputFile::Naming::KeepSuffix))
        return 1;
    const char bytes[] = "\x89PNG\r\n\x1a\n";
    if (::write(file.fd(), bytes, sizeof bytes - 1) < 0)
        return 1;
    waitForTheEndOfInput();
    return 0;
}
