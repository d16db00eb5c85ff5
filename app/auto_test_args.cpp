/*
 * Finds the auto-test option in the argument list and fills an AutoTestRequest from the values
 * after it, leaving requested false when the option is absent or too few values follow.
 */
#include "auto_test_args.h"

#include <QDir>

AutoTestRequest parseAutoTestArguments(const QStringList& arguments)
{
    AutoTestRequest request;
    const qsizetype i = arguments.indexOf(QStringLiteral("--auto-test"));
    if (i < 1 || arguments.size() < i + 4)
        return request;
    request.requested = true;
    request.inputPath = QDir::fromNativeSeparators(arguments.at(i + 1));
    request.outputPath = QDir::fromNativeSeparators(arguments.at(i + 2));
    request.snapshotDir = QDir::fromNativeSeparators(arguments.at(i + 3));
    request.mode = arguments.size() >= i + 5 ? arguments.at(i + 4) : QStringLiteral("gui");
    return request;
}
