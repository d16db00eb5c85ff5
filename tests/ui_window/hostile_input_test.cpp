// Crafted picture files typed into the input field: the window's thread
// probes them (their names end in no listed suffix) and must neither die
// nor load them; starting a job on one is refused as an unsupported format.
#include "crafted_images.h"
#include "window_harness.h"

using windowtest::WindowTest;

namespace {

using WindowHostileInput = WindowTest;

} // namespace

TEST_F(WindowHostileInput, TypedCraftedPicturesAreNeitherLoadedNorAccepted)
{
    MainWindowTestAccess& a = *access;
    const QString image = makeImage("good.png");
    ASSERT_TRUE(a.loadInput(image));

    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"declares_60000.dat", crafted::pngDeclaring(60000, 60000)},
        {"declares_65500.dat", crafted::jpegDeclaring(65500, 65500, true)},
        {"short_30000.dat", crafted::jpegDeclaring(30000, 30000, false)},
        {"cut_rgba.dat", crafted::cutTransparent(".png", 60)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = file(QLatin1String(row.name));
        ASSERT_TRUE(media::writeFile(path.toStdString(), row.bytes.toStdString()));
        a.inputEdit()->setText(path);
        emit a.inputEdit()->editingFinished(); // leaving the field probes the file
        QCoreApplication::processEvents();
        EXPECT_EQ(a.currentInputPath(), image);

        QString error;
        EXPECT_FALSE(a.validate(&error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Unsupported input format."))) << error.toStdString();
    }
    EXPECT_TRUE(boxes.empty());
}
