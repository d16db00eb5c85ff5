// Opening the user's media files safely, and the one test of "same file".
#include "media_files.h"

#include "sr_params.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace media_files {

bool isRegularFile(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString videoFileName(const QString& path)
{
    if (!isRegularFile(path))
        return QString();
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    if (absolute.contains(QLatin1Char('%')) && !videoSuffixes().contains(info.suffix().toLower()))
        return QString();
    return absolute;
}

namespace {

// The canonical form of a path whose last part may not exist yet: the
// canonical folder joined with the file name; empty when the folder is
// missing too.
QString canonicalOrParent(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

bool sameFile(const QString& a, const QString& b)
{
    if (QFileInfo(a).absoluteFilePath().compare(QFileInfo(b).absoluteFilePath(), Qt::CaseInsensitive) == 0)
        return true;
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const QString ca = canonicalOrParent(a);
    return !ca.isEmpty() && ca == canonicalOrParent(b);
}

} // namespace media_files
