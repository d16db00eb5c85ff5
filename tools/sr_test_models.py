#!/usr/bin/python3
"""Writes the small probe models that the engine's tests bind and run.

Usage: sr_test_models.py OUTPUT_DIR

Each probe is a tiny model with the program's model interface (or a
deliberately broken variant of it) whose arithmetic a test can predict:
output 0 is the nearest-neighbour upscale of the picture input (input 0),
and every input is echoed unchanged to an extra output named
"<input name>_echo", so a test can read back exactly what the engine
wrote into each input. The list of probes and their shapes is in
tools/models.cmake.
"""

import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from sr_model_graph import finish_model, save


F16 = TensorProto.FLOAT16
F32 = TensorProto.FLOAT

W, H = 32, 24          # probe input size
W2, H2 = 2 * W, 2 * H  # probe output size


def _probe(name, inputs, out_shape, out_type=None, picture=None, layout="nhwc", doc=""):
    """inputs: list of (name, elem_type, shape). The picture input (default
    input 0) is upscaled into output 0 of shape out_shape."""
    picture = picture or inputs[0][0]
    pic_type = next(t for n, t, s in inputs if n == picture)
    out_type = out_type or pic_type
    nodes, inits = [], []
    x = picture
    if pic_type != F32:
        nodes.append(helper.make_node("Cast", [x], ["pic_f32"], to=F32))
        x = "pic_f32"
    if layout == "nchw":
        nodes.append(helper.make_node("Transpose", [x], ["pic_nchw"], perm=[0, 3, 1, 2]))
        x = "pic_nchw"
    inits.append(numpy_helper.from_array(np.array(out_shape, dtype=np.int64), "out_sizes"))
    nodes.append(helper.make_node("Resize", [x, "", "", "out_sizes"], ["pic_up"], mode="nearest",
                                  coordinate_transformation_mode="asymmetric",
                                  nearest_mode="floor"))
    if out_type == F32:
        nodes.append(helper.make_node("Identity", ["pic_up"], ["sr"]))
    else:
        nodes.append(helper.make_node("Cast", ["pic_up"], ["sr"], to=out_type))
    outputs = [helper.make_tensor_value_info("sr", out_type, out_shape)]
    for n, t, s in inputs:
        echo = n.replace("/", "_").replace(":", "_") + "_echo"
        nodes.append(helper.make_node("Identity", [n], [echo]))
        outputs.append(helper.make_tensor_value_info(echo, t, s))
    graph = helper.make_graph(nodes, name, [helper.make_tensor_value_info(n, t, s)
                                            for n, t, s in inputs], outputs, initializer=inits)
    return finish_model(graph, doc)


def _standard(t_curr=F16, t_prev=None, t_hr=None, t_params=None, t_scene=None,
              params_shape=(6,), lr_prev_shape=None, hr_shape=None, skip=()):
    t_prev = t_prev or t_curr
    t_hr = t_hr or t_curr
    t_params = t_params or t_curr
    t_scene = t_scene or t_curr
    entries = [
        ("lr_curr", t_curr, [1, H, W, 3]),
        ("lr_prev", t_prev, list(lr_prev_shape or [1, H, W, 3])),
        ("hr_prev", t_hr, list(hr_shape or [1, H2, W2, 3])),
        ("params", t_params, list(params_shape)),
        ("scene_change", t_scene, [1]),
    ]
    return [s for s in entries if s[0] not in skip]


def probes():
    out = {}
    out["probe_f16"] = _probe("probe_f16", _standard(F16), [1, H2, W2, 3],
                              doc="the full interface, float16")
    out["probe_f32"] = _probe("probe_f32", _standard(F32), [1, H2, W2, 3],
                              doc="the full interface, float32")
    out["probe_out_f32"] = _probe("probe_out_f32", _standard(F16), [1, H2, W2, 3], out_type=F32,
                                  doc="float16 inputs, float32 output 0")
    out["probe_mixed"] = _probe("probe_mixed", _standard(F16, t_hr=F32, t_params=F32),
                                [1, H2, W2, 3],
                                doc="lr_curr/lr_prev/scene_change float16, hr_prev/params float32")
    out["probe_renamed"] = _probe(
        "probe_renamed",
        [("in/lr_curr:0", F16, [1, H, W, 3]),
         ("hr_prev_state", F16, [1, H2, W2, 3]),
         ("lr_curr_params", F16, [6]),
         ("x_scene_change_y", F16, [1]),
         ("prev_lr_prev", F16, [1, H, W, 3]),
         ("extra", F16, [4])],
        [1, H2, W2, 3],
        doc="names that only contain the role names, other order, an unknown input")
    out["probe_no_params"] = _probe("probe_no_params", _standard(F16, skip=("params",)),
                                    [1, H2, W2, 3], doc="no params input")
    out["probe_minimal"] = _probe("probe_minimal", _standard(F16, skip=(
        "lr_prev", "hr_prev", "params", "scene_change")), [1, H2, W2, 3],
        doc="lr_curr only")
    out["probe_no_lr_curr"] = _probe("probe_no_lr_curr", _standard(F16, skip=("lr_curr",)),
                                     [1, H2, W2, 3], doc="no lr_curr; input 0 is lr_prev")
    out["probe_params3"] = _probe("probe_params3", _standard(F16, params_shape=(3,)),
                                  [1, H2, W2, 3], doc="params with 3 elements only")
    out["probe_out_small"] = _probe(
        "probe_out_small", _standard(F16, hr_shape=(1, H * 3 // 2, W * 3 // 2, 3)),
        [1, H * 3 // 2, W * 3 // 2, 3], doc="output 0 at 1.5x the input (smaller than 2x)")
    out["probe_out_nchw"] = _probe("probe_out_nchw", _standard(F16), [1, 3, H2, W2],
                                   layout="nchw", doc="output 0 laid out [1, 3, H, W]")
    out["probe_hr_mismatch"] = _probe("probe_hr_mismatch",
                                      _standard(F16, hr_shape=(1, H, W, 3)), [1, H2, W2, 3],
                                      doc="hr_prev at the input size, not the output size")
    out["probe_lr_mismatch"] = _probe("probe_lr_mismatch",
                                      _standard(F16, lr_prev_shape=(1, H // 2, W // 2, 3)),
                                      [1, H2, W2, 3], doc="lr_prev smaller than lr_curr")
    dyn = _standard(F16)
    dyn[0] = ("lr_curr", F16, [1, "height", "width", 3])
    out["probe_dynamic"] = _probe("probe_dynamic", dyn, [1, H2, W2, 3],
                                  doc="lr_curr with dynamic height and width")
    out["probe_rank2"] = _probe("probe_rank2", [("lr_curr", F16, [H, W * 3])], [H2, W2 * 3],
                                doc="input 0 and output 0 of rank 2")
    return out


def main(argv):
    if len(argv) != 1:
        print("usage: sr_test_models.py OUTPUT_DIR", file=sys.stderr)
        return 2
    for name, model in probes().items():
        save(model, os.path.join(argv[0], name + ".onnx"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
