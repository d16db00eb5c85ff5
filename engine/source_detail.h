// A result made from a source larger than the model's input holds less of
// the source than the source itself: the model saw the source reduced to
// its input. This puts the source's own detail back into such a result at
// the output size, for pictures and video frames alike.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace source_detail {

// Corrects `result` (8-bit BGR at the output size), made by a model whose
// input is `modelInput`, so that its reduction to the source's size matches
// `source` (8-bit BGR): result += enlarge(source - reduce(result)),
// reductions by area averaging, enlargement bicubic, two rounds; what the
// model added finer than the source's pixels stays. A result of the
// source's own size becomes the source, and a result smaller than the
// source in both dimensions the source reduced by area averaging. Where the
// output is larger in one dimension and smaller in the other, the two are
// compared at the smaller size of each. `result` keeps its buffer.
//
// Only for a source larger than the model input in either dimension, which
// the model saw reduced; the result of a source that fits the model input
// is left as the model made it.
void restore(const cv::Mat& source, const cv::Size& modelInput, cv::Mat& result);

// The memory `restore` takes beside the result, for a source of `source`
// size, a model input of `modelInput` and a result of `target` size.
uint64_t memory(const cv::Size& source, const cv::Size& modelInput, const cv::Size& target);

} // namespace source_detail
