// Pure rules of the main window (see window_rules.h).
#include "window_rules.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace window_rules {

LogKind logKindOf(const QString& message)
{
    // The checks run in this order, so a message holding both ❌ and ✅ is an Error. ⚠ and 💾 count
    // only at the start of the message; the other marks count anywhere in it.
    if (message.contains(QStringLiteral("❌")) || message.startsWith(QStringLiteral("⚠")))
        return LogKind::Error;
    if (message.contains(QStringLiteral("✅")) || message.startsWith(QStringLiteral("💾")))
        return LogKind::Success;
    if (message.contains(QStringLiteral("🎞")) || message.contains(QStringLiteral("📸")))
        return LogKind::Media;
    return LogKind::Neutral;
}

QString logColour(LogKind kind)
{
    // Neutral, and any value outside the enum, reach the neutral colour after the switch.
    switch (kind) {
    case LogKind::Error:
        return QStringLiteral("#FF7A85");
    case LogKind::Success:
        return QStringLiteral("#7FE8B2");
    case LogKind::Media:
        return QStringLiteral("#9AB0C9");
    case LogKind::Neutral:
        break;
    }
    return QStringLiteral("#8FA3A0");
}

QString logLineHtml(const QString& time, const QString& message)
{
    // The kind is judged on the unescaped message, so its marks still count; only the message
    // passes through toHtmlEscaped().
    return QStringLiteral("<span style=\"color:#5F6B7A\">[%1]</span> <span style=\"color:%2\">%3</span>")
        .arg(time, logColour(logKindOf(message)), message.toHtmlEscaped());
}

QString scaleTag(int scaleMode)
{
    switch (scaleMode) {
    case ScaleX2:
        return QStringLiteral("2×");
    case Scale4K:
        return QStringLiteral("4K");
    case ScaleX1_5:
        return QStringLiteral("1.5×");
    default:
        return QStringLiteral("2K");
    }
}

bool hasImageSuffix(const QString& path)
{
    // The suffix is lower-cased before the lookup, so "PHOTO.JPG" and "photo.jpg" are treated
    // alike; a name without a dot has an empty suffix.
    return imageSuffixes().contains(QFileInfo(path).suffix().toLower());
}

bool hasVideoSuffix(const QString& path)
{
    return videoSuffixes().contains(QFileInfo(path).suffix().toLower());
}

QString suggestedOutputPath(const QString& inputPath)
{
    const QFileInfo info(inputPath);
    // baseName() stops at the first dot, so "/v/clip.final.mov" gives the stem "/v/clip_sr".
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.baseName() + QStringLiteral("_sr");
    // Every input not taken as an image gets an mp4 name, whatever its suffix.
    const QString ext = hasImageSuffix(inputPath) ? QStringLiteral("png") : QStringLiteral("mp4");
    const QString plain = stem + QLatin1Char('.') + ext;
    if (!QFileInfo::exists(plain))
        return plain;
    // The first free number wins: with "a_sr.png" and "a_sr_2.png" present, the result is
    // "a_sr_3.png". Each candidate costs one existence check.
    for (int n = 2; n <= 9998; ++n) {
        const QString numbered = stem + QLatin1Char('_') + QString::number(n) + QLatin1Char('.') + ext;
        if (!QFileInfo::exists(numbered))
            return numbered;
    }
    return plain;
}

bool logsFrame(int frame, int total)
{
    // With total 25 the logged frames are 1, 11, 21 and 25.
    return frame % 10 == 1 || frame == total;
}

bool isFreshOwnOutput(const QString& output, const QString& lastOutput, qint64 nowSecs, qint64 modifiedSecs)
{
    if (lastOutput.isEmpty())
        return false;
    // Both paths are made absolute first, so a relative and an absolute spelling of one file
    // match. A modification time later than now also passes, because the difference is then
    // negative.
    return QFileInfo(output).absoluteFilePath() == QFileInfo(lastOutput).absoluteFilePath() &&
           nowSecs - modifiedSecs <= 10;
}

QString filterSuffix(const QString& filter)
{
    // Only the first "*.ext" is captured, so "Images (*.png *.jpg)" gives "png". A bare "*" has no
    // dot and gives an empty string.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    const QRegularExpressionMatch m = pattern.match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString withFilterSuffix(const QString& path, const QString& selectedFilter)
{
    // A path that already has any suffix is kept, even when it differs from the filter's.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    const QString suffix = filterSuffix(selectedFilter);
    // For example, "/tmp/out" with "JPEG (*.jpg)" becomes "/tmp/out.jpg".
    return suffix.isEmpty() ? path : path + QLatin1Char('.') + suffix;
}

QString defaultSaveName(const QString& lastOutputPath, qint64 nowSecs)
{
    // With no previous output the offered name is relative: "result_<nowSecs>.png".
    if (lastOutputPath.isEmpty())
        return QStringLiteral("result_%1.png").arg(nowSecs);
    if (hasVideoSuffix(lastOutputPath)) {
        const QFileInfo info(lastOutputPath);
        // completeBaseName() drops only the last suffix, so "/v/a.b.mp4" gives "/v/a.b_frame.png".
        return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("_frame.png");
    }
    // An image output, or any other path that is not a video, is offered unchanged.
    return lastOutputPath;
}

} // namespace window_rules
