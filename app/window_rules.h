// Pure rules of the main window, free of widgets so they can be checked on
// their own: log colours, scale labels, output naming, the overwrite check
// and save-dialog suffixes.
#pragma once

#include "sr_params.h"

#include <QString>

namespace window_rules {

// Colour classes of the log view, and their colours.
enum class LogKind { Error, Success, Media, Neutral };
LogKind logKindOf(const QString& message);
QString logColour(LogKind kind);
// One log line as rich text: the bracketed time, then the escaped message.
QString logLineHtml(const QString& time, const QString& message);

// Short label of a ScaleMode ("2×", "2K", "4K", "1.5×"); "2K" for others.
QString scaleTag(int scaleMode);

// The path's suffix is one the engine takes as an image (or a video) by
// name alone.
bool hasImageSuffix(const QString& path);
bool hasVideoSuffix(const QString& path);

// Default output path for an input: "<base>_sr.<ext>" in the input's
// folder, numbered "_sr_2" ... "_sr_9998" when taken; the plain name again
// when every numbered one is taken.
QString suggestedOutputPath(const QString& inputPath);

// Frames whose arrival is logged: 1, 11, 21, ... and the last one.
bool logsFrame(int frame, int total);

// The output may be written over without asking: it is the file the last
// job wrote, modified at most 10 seconds ago.
bool isFreshOwnOutput(const QString& output, const QString& lastOutput, qint64 nowSecs, qint64 modifiedSecs);

// The first suffix of a dialog filter ("PNG (*.png)" gives "png"); empty
// for "All (*)".
QString filterSuffix(const QString& filter);
// The path with the selected filter's suffix appended when it has none.
QString withFilterSuffix(const QString& path, const QString& selectedFilter);

// Default name offered when saving the result image.
QString defaultSaveName(const QString& lastOutputPath, qint64 nowSecs);

} // namespace window_rules
