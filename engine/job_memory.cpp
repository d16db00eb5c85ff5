// The texts of a job that memory does not suffice for.
#include "job_memory.h"

#include <opencv2/core.hpp>

#include <new>

namespace job_memory {

namespace {

// Shared wording of every refusal for memory, used by both refusal and ranOut.
QString notEnough(const QString& detail)
{
    return QStringLiteral("Not enough memory for this job (%1)").arg(detail);
}

} // namespace

// Rounds up to whole megabytes of 1,000,000 bytes: 1 byte gives "1", 1000000 gives "1", 1000001
// gives "2", so a need is never shown below its size.
QString megabytes(uint64_t bytes)
{
    return QString::number((bytes + 999999) / 1000000);
}

// Any limit value not listed in a case falls through to the machine's memory text after the
// switch.
QString limitName(const process_memory::Room& room)
{
    const QString size = megabytes(room.limitBytes);
    switch (room.limit) {
    case process_memory::Limit::ControlGroup:
        return QStringLiteral("the control group's memory limit of %1 MB").arg(size);
    case process_memory::Limit::AddressSpace:
        return QStringLiteral("the address-space limit of %1 MB set by ulimit -v").arg(size);
    case process_memory::Limit::Data:
        return QStringLiteral("the data limit of %1 MB set by ulimit -d").arg(size);
    case process_memory::Limit::Machine:
        break;
    }
    return QStringLiteral("this machine's memory of %1 MB").arg(size);
}

QString left(const process_memory::Room& room)
{
    return QStringLiteral("%1 MB left within %2").arg(megabytes(room.bytes), limitName(room));
}

QString refusal(uint64_t needed, const process_memory::Room& room)
{
    return notEnough(QStringLiteral("needs %1 MB, %2").arg(megabytes(needed), left(room)));
}

// Reads process_memory::available() at the time of the call, so the limit named is the one in
// force when memory ran out.
QString ranOut(const QString& during)
{
    return notEnough(QStringLiteral("ran out while %1, within %2").arg(during, limitName(process_memory::available())));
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

// Classifies by rethrowing: std::bad_alloc is always a shortage, cv::Exception only with StsNoMem
// (its text is not examined), other std::exception by its text, anything else never.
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
