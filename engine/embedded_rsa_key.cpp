/*
 * Points a description record at the build-time tables and hands it to assembleSecret, so the PEM
 * text is rebuilt on each call to kPrivateKeyPEM().
 */
#include "embedded_rsa.h"

// Generated at build time by lumitra_modeltool: kPieces, kIndex, kMask,
// kFillerPositions, kFillerBytes, kExpectedTextLength, kExpectedDecodedLength.
#include "embedded_rsa_tables.inc"

namespace embedded_rsa {

SecretDescription builtInDescription()
{
    SecretDescription d;
    d.pieces = tables::kPieces;
    // Element counts come from sizeof division, which works only while the tables are true arrays
    // rather than pointers.
    d.pieceCount = sizeof(tables::kPieces) / sizeof(tables::kPieces[0]);
    d.index = tables::kIndex;
    d.indexCount = sizeof(tables::kIndex) / sizeof(tables::kIndex[0]);
    d.mask = tables::kMask;
    // Byte tables, so their size in bytes is their count.
    d.maskLength = sizeof(tables::kMask);
    d.fillerPositions = tables::kFillerPositions;
    d.fillerPositionCount = sizeof(tables::kFillerPositions) / sizeof(tables::kFillerPositions[0]);
    d.fillerBytes = tables::kFillerBytes;
    d.fillerByteCount = sizeof(tables::kFillerBytes);
    d.expectedTextLength = tables::kExpectedTextLength;
    d.expectedDecodedLength = tables::kExpectedDecodedLength;
    return d;
}

std::string kPrivateKeyPEM()
{
    // Nothing is cached: each call assembles anew, and a failed assembly yields the empty text.
    return assembleSecret(builtInDescription());
}

} // namespace embedded_rsa
