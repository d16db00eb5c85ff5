#!/usr/bin/python3
"""Writes a model with the program's model interface whose inference costs
next to nothing, so that a benchmark measures the pipeline around it.

Usage: make_fast_model.py OUTPUT.onnx WIDTH HEIGHT

Inputs lr_curr and lr_prev [1, H, W, 3], hr_prev [1, 2H, 2W, 3], params [6]
and scene_change [1], all float16; output 0 "sr" [1, 2H, 2W, 3] float16 is
the nearest-neighbour x2 upscale of lr_curr. The other inputs are accepted
and not used.
"""

import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    out, w, h = argv[1], int(argv[2]), int(argv[3])
    f16 = TensorProto.FLOAT16
    inputs = [
        helper.make_tensor_value_info("lr_curr", f16, [1, h, w, 3]),
        helper.make_tensor_value_info("lr_prev", f16, [1, h, w, 3]),
        helper.make_tensor_value_info("hr_prev", f16, [1, 2 * h, 2 * w, 3]),
        helper.make_tensor_value_info("params", f16, [6]),
        helper.make_tensor_value_info("scene_change", f16, [1]),
    ]
    sizes = numpy_helper.from_array(np.array([1, 2 * h, 2 * w, 3], dtype=np.int64), "sizes")
    nodes = [
        helper.make_node("Cast", ["lr_curr"], ["x32"], to=TensorProto.FLOAT),
        helper.make_node("Resize", ["x32", "", "", "sizes"], ["up32"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
        helper.make_node("Cast", ["up32"], ["sr"], to=f16),
    ]
    graph = helper.make_graph(nodes, "fast_x2", inputs,
                              [helper.make_tensor_value_info("sr", f16, [1, 2 * h, 2 * w, 3])],
                              initializer=[sizes])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
