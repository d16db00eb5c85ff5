// The window's pure rules: log colours, scale labels, output naming, the
// overwrite check, save suffixes.
#include "window_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace window_rules;

namespace {

// Creates an empty file at path; if the open fails, a fatal failure naming the path is recorded.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

} // namespace

// Going by these cases, ⚠ and 💾 set the kind only at the very start of the message. ✅, ❌ and 📸
// count anywhere, and ❌ wins over ✅ in either order.
TEST(WindowRules, LogColourByLeadingSymbol)
{
    struct Case {
        const char* message;
        LogKind kind;
    } cases[] = {
        {"Job ✅ in the middle", LogKind::Success},
        {"a ⚠ later on", LogKind::Neutral},
        {"⚠ at the start", LogKind::Error},
        {"💾 Saved → x", LogKind::Success},
        {"Saved 💾 later", LogKind::Neutral},
        {"❌ and ✅ both", LogKind::Error},
        {"✅ then ❌", LogKind::Error},
        {"🎞  Frame 1 / 2", LogKind::Media},
        {"snap 📸 taken", LogKind::Media},
        {"plain", LogKind::Neutral},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logKindOf(QString::fromUtf8(c.message)), c.kind) << c.message;
    EXPECT_EQ(logColour(LogKind::Error), "#FF7A85");
    EXPECT_EQ(logColour(LogKind::Success), "#7FE8B2");
    EXPECT_EQ(logColour(LogKind::Media), "#9AB0C9");
    EXPECT_EQ(logColour(LogKind::Neutral), "#8FA3A0");
}

// Markup characters in the message come out as entities while %1 and %2 stay as written. The time
// gets its own span, and the message sits in the span of its kind's colour.
TEST(WindowRules, LogLineEscapesMarkupAndKeepsPercentSigns)
{
    const QString html = logLineHtml("12:00:00", "<b>bold</b> & %1 %2");
    EXPECT_EQ(html, "<span style=\"color:#5F6B7A\">[12:00:00]</span> <span style=\"color:#8FA3A0\">"
                    "&lt;b&gt;bold&lt;/b&gt; &amp; %1 %2</span>");
}

// Modes 0 and 4 give factors and 1 and 2 give 2K and 4K; every other mode here (3, -1, 7) falls
// back to 2K.
TEST(WindowRules, ScaleTags)
{
    const std::pair<int, const char*> cases[] = {{0, "2×"},   {1, "2K"},  {2, "4K"}, {3, "2K"},
                                                 {4, "1.5×"}, {-1, "2K"}, {7, "2K"}};
    for (const auto& [mode, tag] : cases)
        EXPECT_EQ(scaleTag(mode), QString::fromUtf8(tag)) << mode;
}

// A PNG keeps a PNG suffix whatever the case of its own, and everything else gets .mp4. The base
// name stops at the first dot, so a.b.png gives a_sr.png.
TEST(WindowRules, SuggestedOutputNames)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    EXPECT_EQ(suggestedOutputPath(d + "/pic.JPG"), d + "/pic_sr.png");
    EXPECT_EQ(suggestedOutputPath(d + "/clip.mov"), d + "/clip_sr.mp4");
    EXPECT_EQ(suggestedOutputPath(d + "/a.b.png"), d + "/a_sr.png");
    EXPECT_EQ(suggestedOutputPath(d + "/noext"), d + "/noext_sr.mp4");
    EXPECT_EQ(suggestedOutputPath(d + "/odd.xyz"), d + "/odd_sr.mp4");

    touch(d + "/pic_sr.png");
    EXPECT_EQ(suggestedOutputPath(d + "/pic.png"), d + "/pic_sr_2.png");
    QDir().mkpath(d + "/pic_sr_2.png"); // a folder of that name counts as taken
    EXPECT_EQ(suggestedOutputPath(d + "/pic.png"), d + "/pic_sr_3.png");
    // With pic_sr, pic_sr_2 and every name up to pic_sr_9998 taken, the search ends and the plain
    // first name comes back although it is taken.
    for (int n = 3; n <= 9998; ++n)
        touch(d + QString("/pic_sr_%1.png").arg(n));
    EXPECT_EQ(suggestedOutputPath(d + "/pic.png"), d + "/pic_sr.png");

    // A relative input names a folder relative to the working folder.
    EXPECT_EQ(suggestedOutputPath("rel.png"), QDir::currentPath() + "/rel_sr.png");
}

// Of 25 frames, the first, every tenth after it (11, 21) and the last are logged; a single frame
// is both first and last.
TEST(WindowRules, LoggedFrames)
{
    std::vector<int> logged;
    for (int fn = 1; fn <= 25; ++fn)
        if (logsFrame(fn, 25))
            logged.push_back(fn);
    EXPECT_EQ(logged, (std::vector<int>{1, 11, 21, 25}));
    EXPECT_TRUE(logsFrame(1, 1));
}

// The paths must match after ../ is resolved, with case mattering, and the third value may exceed
// the fourth by at most 10 (1000 against 990 passes, 989 fails). An empty second path never
// matches.
TEST(WindowRules, FreshOwnOutputSkipsTheQuestion)
{
    const QString out = "/tmp/x/out.png";
    EXPECT_TRUE(isFreshOwnOutput(out, out, 1000, 990));
    EXPECT_FALSE(isFreshOwnOutput(out, out, 1000, 989));
    EXPECT_TRUE(isFreshOwnOutput("/tmp/x/../x/out.png", out, 1000, 1000));
    EXPECT_FALSE(isFreshOwnOutput(out, "/tmp/x/OUT.png", 1000, 1000)); // case-sensitive
    EXPECT_FALSE(isFreshOwnOutput(out, QString(), 1000, 1000));
}

// The suffix is read from the filter's *.ext pattern, and "All (*)" gives none. It is added only
// when the file name has no suffix of its own (a dot in a folder name does not count), and an
// empty path stays empty.
TEST(WindowRules, SaveDialogSuffixes)
{
    EXPECT_EQ(filterSuffix("PNG (*.png)"), "png");
    EXPECT_EQ(filterSuffix("JPEG (*.jpg)"), "jpg");
    EXPECT_EQ(filterSuffix("All (*)"), "");
    EXPECT_EQ(withFilterSuffix("/a/result", "JPEG (*.jpg)"), "/a/result.jpg");
    EXPECT_EQ(withFilterSuffix("/a/result.bmp", "JPEG (*.jpg)"), "/a/result.bmp");
    EXPECT_EQ(withFilterSuffix("/a/result", "All (*)"), "/a/result");
    EXPECT_EQ(withFilterSuffix("", "PNG (*.png)"), "");
    EXPECT_EQ(withFilterSuffix("/a.b/result", "PNG (*.png)"), "/a.b/result.png");
}

// A video result names a frame PNG beside it and keeps inner dots (clip.v2_sr). An image result is
// its own default, and with no result the number given is used: 1700000000 gives
// result_1700000000.png.
TEST(WindowRules, DefaultSaveNames)
{
    EXPECT_EQ(defaultSaveName("/out/clip_sr.mp4", 5), "/out/clip_sr_frame.png");
    EXPECT_EQ(defaultSaveName("/out/clip.v2_sr.MKV", 5), "/out/clip.v2_sr_frame.png");
    EXPECT_EQ(defaultSaveName("/out/pic_sr.jpg", 5), "/out/pic_sr.jpg");
    EXPECT_EQ(defaultSaveName("", 1700000000), "result_1700000000.png");
}
