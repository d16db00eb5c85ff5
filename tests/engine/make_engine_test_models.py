#!/usr/bin/python3
"""Writes the small ONNX models that the engine tests bind and run.

Usage: make_engine_test_models.py OUTPUT_DIR

Pictures are NHWC with batch 1. Output 0 of each model is a nearest-neighbour
x2 upscale of the current low-resolution picture; the models also echo every
input on an output of its own ("echo_<input name>"), so a test can see
exactly what the inference step wrote into each input.
"""

import os
import sys

import onnx
from onnx import TensorProto, helper

OPSET = 17
IR_VERSION = 8
F16 = TensorProto.FLOAT16
F32 = TensorProto.FLOAT


def upscale_nodes(src, dst, out_type):
    """dst = nearest x2 upscale of the NHWC picture src, as out_type."""
    return [
        helper.make_node("Cast", [src], [dst + "_f"], to=F32),
        helper.make_node("Transpose", [dst + "_f"], [dst + "_nchw"], perm=[0, 3, 1, 2]),
        helper.make_node("Constant", [], [dst + "_scales"],
                         value=helper.make_tensor(dst + "_sv", F32, [4], [1.0, 1.0, 2.0, 2.0])),
        helper.make_node("Resize", [dst + "_nchw", "", dst + "_scales"], [dst + "_up"],
                         mode="nearest"),
        helper.make_node("Transpose", [dst + "_up"], [dst + "_nhwc"], perm=[0, 2, 3, 1]),
        helper.make_node("Cast", [dst + "_nhwc"], [dst], to=out_type),
    ]


def echo_model(name, inputs, source, out_shape, out_type=F16, echo=True):
    """inputs: list of (name, type, shape); source: input whose upscale is output 0."""
    nodes = upscale_nodes(source, "sr_out", out_type)
    outputs = [helper.make_tensor_value_info("sr_out", out_type, out_shape)]
    if echo:
        for n, t, s in inputs:
            nodes.append(helper.make_node("Identity", [n], ["echo_" + n]))
            outputs.append(helper.make_tensor_value_info("echo_" + n, t, s))
    graph = helper.make_graph(nodes, name, [helper.make_tensor_value_info(n, t, s)
                                            for n, t, s in inputs], outputs)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                          ir_version=IR_VERSION)
    m.producer_name = "lumitra-engine-tests"
    onnx.checker.check_model(m)
    return m


LR = [1, 6, 8, 3]    # 8x6 model input
HR = [1, 12, 16, 3]  # 16x12 model output


def models():
    yield "bind_names", echo_model("bind_names", [
        ("pre_lr_curr_post", F16, LR),
        ("hr_prev.1", F16, HR),
        ("lr_curr_params", F16, [6]),
        ("lr_prev:0", F16, LR),
        ("the_scene_change", F16, [1]),
        ("unrelated", F16, [2]),
    ], "pre_lr_curr_post", HR)
    yield "no_lr_curr", echo_model("no_lr_curr", [
        ("lr_prev", F16, LR),
        ("hr_prev", F16, HR),
    ], "lr_prev", HR)
    yield "all_f32", echo_model("all_f32", [
        ("lr_curr", F32, LR),
        ("lr_prev", F32, LR),
        ("hr_prev", F32, HR),
        ("params", F32, [1, 6]),
        ("scene_change", F32, []),
    ], "lr_curr", HR, out_type=F32)
    yield "mixed_types", echo_model("mixed_types", [
        ("lr_curr", F16, LR),
        ("lr_prev", F16, LR),
        ("hr_prev", F32, HR),
    ], "lr_curr", HR)
    # Shapes that do not fit what the step writes or reads.
    yield "bad_params", echo_model("bad_params", [
        ("lr_curr", F16, LR), ("params", F16, [4])], "lr_curr", HR)
    yield "bad_hr_prev", echo_model("bad_hr_prev", [
        ("lr_curr", F16, LR), ("hr_prev", F16, LR)], "lr_curr", HR)
    yield "bad_lr_prev", echo_model("bad_lr_prev", [
        ("lr_curr", F16, LR), ("lr_prev", F16, [1, 3, 4, 3])], "lr_curr", HR)
    yield "bad_output", echo_model("bad_output", [
        ("lr_curr", F16, LR), ("extra", F16, [1, 6, 8, 4])], "extra", [1, 12, 16, 4],
        echo=False)
    # Eight dimensions: as many as a tensor description can show.
    yield "params_rank8", echo_model("params_rank8", [
        ("lr_curr", F16, LR), ("params", F16, [1, 1, 1, 1, 1, 1, 2, 6])], "lr_curr", HR)
    yield "bad_input_rank", echo_model("bad_input_rank", [
        ("lr_curr", F16, [6, 8]), ("lr_prev", F16, LR)], "lr_prev", HR, echo=False)
    # A plain x2 model for the pipeline tests: 64x48 in, 128x96 out.
    yield "pipe_x2", echo_model("pipe_x2", [
        ("lr_curr", F16, [1, 48, 64, 3]),
        ("lr_prev", F16, [1, 48, 64, 3]),
        ("hr_prev", F16, [1, 96, 128, 3]),
        ("params", F16, [6]),
        ("scene_change", F16, [1]),
    ], "lr_curr", [1, 96, 128, 3], echo=False)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, m in models():
        onnx.save(m, os.path.join(out_dir, name + ".onnx"))


if __name__ == "__main__":
    main()
