// One job of the window's worker in a process of its own, with the shipped
// model found beside the program as the window finds it, so that a test can
// run it under limits it sets for the process (prlimit):
//
//   lumitra_job_child INPUT OUTPUT SCALE [MAX_FRAMES]
//
// Prints every error the job reports as "error: TEXT" and, at its end,
// "finished"; exits with 0 when the job reported no error, 1 otherwise.
#include "process_memory.h"
#include "shared_session.h"
#include "sr_worker.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    process_memory::shareHeapsUnderAnAddressSpaceLimit(); // as the program does
    QCoreApplication app(argc, argv);
    SRParams job;
    job.inputPath = QString::fromLocal8Bit(argv[1]);
    job.outputPath = QString::fromLocal8Bit(argv[2]);
    job.scale = QByteArray(argv[3]).toInt();
    job.maxFrames = argc == 5 ? QByteArray(argv[4]).toInt() : -1;
    job.gpu = false;

    SRWorker worker;
    worker.setParams(job);
    bool failed = false;
    QObject::connect(&worker, &SRWorker::errorOccurred, [&failed](const QString& text) {
        failed = true;
        std::printf("error: %s\n", text.toUtf8().constData());
    });
    QObject::connect(&worker, &SRWorker::finished, [] { std::printf("finished\n"); });
    worker.start();
    shared_session::release();
    std::fflush(stdout);
    return failed ? 1 : 0;
}
