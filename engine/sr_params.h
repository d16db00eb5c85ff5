// One processing job as the window hands it to the engine, and the kinds of
// input file it takes.
#pragma once

#include "super_resolver.h"

#include <QList>
#include <QString>
#include <QStringList>

// Output-size rule of a job, stored as a plain int (also in the settings).
enum ScaleMode : int {
    ScaleX2 = 0,     // source width and height doubled
    Scale2K = 1,     // longer side 2560
    Scale4K = 2,     // longer side 3840
    ScaleSource = 3, // source size
    ScaleX1_5 = 4,   // source width and height x 1.5
};

// Kind of an input file.
enum MediaType : int {
    Unknown = 0,
    Image = 1,
    Video = 2,
};

// The file suffixes (lower case, without the dot) taken as an image or a
// video by name alone.
const QStringList& imageSuffixes();
const QStringList& videoSuffixes();

struct SRParams {
    // The six default model parameters.
    static QList<float> defaultModelParams();

    QString inputPath;
    QString outputPath;                              // empty: nothing is written
    bool aspect = false;                             // carried and logged only
    bool denoise = false;                            // luminance denoising of each model output
    bool tile = false;                               // carried and logged only
    bool gpu = true;                                 // ask for the hardware execution provider
    int scale = Scale2K;                             // a ScaleMode
    int crf = 20;                                    // constant-rate factor of the video encoder
    int maxFrames = -1;                              // 0 or less: all frames
    QList<float> modelParams = defaultModelParams(); // written into the model's "params"
    float sceneChangeValue = 6.5f;

    // What the job fixes for its run of the model.
    SuperResolver::Settings modelSettings() const;
};
