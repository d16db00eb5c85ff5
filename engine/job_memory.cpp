// The texts of a job that memory does not suffice for.
#include "job_memory.h"

#include <opencv2/core.hpp>

#include <new>

namespace job_memory {

namespace {

QString notEnough(const QString& detail)
{
    return QStringLiteral("Not enough memory for this job (%1)").arg(detail);
}

} // namespace

QString megabytes(uint64_t bytes)
{
    return QString::number((bytes + 999999) / 1000000);
}

QString refusal(uint64_t needed, uint64_t available)
{
    return notEnough(QStringLiteral("needs %1 MB, %2 MB available").arg(megabytes(needed), megabytes(available)));
}

QString ranOut(const QString& during)
{
    return notEnough(QStringLiteral("ran out while ") + during);
}

bool isShortageText(const std::string& text)
{
    // ONNX Runtime's arena ("Failed to allocate memory for requested buffer
    // of size N"), a std::bad_alloc it caught, OpenCV's error -4 and the
    // system's ENOMEM text.
    for (const char* mark : {"Failed to allocate memory", "bad_alloc", "Insufficient memory", "Cannot allocate memory"}) {
        if (text.find(mark) != std::string::npos)
            return true;
    }
    return false;
}

bool isShortage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem;
    } catch (const std::exception& e) {
        return isShortageText(e.what());
    } catch (...) {
        return false;
    }
}

} // namespace job_memory
