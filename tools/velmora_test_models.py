#!/usr/bin/python3
"""Writes the small ONNX models the inference library's tests run.

Usage: velmora_test_models.py OUTPUT_DIR

Every model is built here from scratch with the onnx package (Debian's
python3-onnx), checked, and written as OUTPUT_DIR/<name>.onnx. The models
are tiny on purpose: each one exists for the shapes, element types or
metadata a test needs, and its arithmetic is simple enough for the tests to
predict every output value.
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from sr_model_graph import FLOAT, FLOAT16, IR_VERSION, OPSET, save


def tensor(name, elem_type, shape):
    return helper.make_tensor_value_info(name, elem_type, shape)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def model(graph_name, nodes, inputs, outputs, doc=None, version=None, producer="velmora-tests",
          check=True):
    graph = helper.make_graph(nodes, graph_name, inputs, outputs)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                          ir_version=IR_VERSION)
    m.producer_name = producer
    if doc is not None:
        m.doc_string = doc
    if version is not None:
        m.model_version = version
    if check:
        onnx.checker.check_model(m)
    return m


def probe_f32():
    # output = input * 2 + 1, with all metadata set.
    return model(
        "probe_f32",
        [const("two", np.array(2.0, np.float32)), const("one", np.array(1.0, np.float32)),
         helper.make_node("Mul", ["input", "two"], ["doubled"]),
         helper.make_node("Add", ["doubled", "one"], ["output"])],
        [tensor("input", FLOAT, [1, 3, 2, 2])],
        [tensor("output", FLOAT, [1, 3, 2, 2])],
        doc="float32 probe: output = input * 2 + 1", version=7)


def probe_f16():
    # A float16 input; a float32 output (input * 2) and a float16 one (input + 1).
    return model(
        "probe_f16",
        [const("two", np.array(2.0, np.float32)), const("one", np.array(1.0, np.float16)),
         helper.make_node("Cast", ["input"], ["wide"], to=FLOAT),
         helper.make_node("Mul", ["wide", "two"], ["output"]),
         helper.make_node("Add", ["input", "one"], ["half"])],
        [tensor("input", FLOAT16, [1, 3, 2, 2])],
        [tensor("output", FLOAT, [1, 3, 2, 2]), tensor("half", FLOAT16, [1, 3, 2, 2])])


def no_metadata():
    # No graph name, no description, no version, no producer. The checker
    # insists on a graph name; the runtime does not.
    return model(
        "",
        [helper.make_node("Identity", ["x"], ["y"])],
        [tensor("x", FLOAT, [2])], [tensor("y", FLOAT, [2])], producer="", check=False)


def dynamic():
    # Input (N, 3, H, W) with one dimension left wholly unknown.
    return model(
        "dynamic",
        [const("three", np.array(3.0, np.float32)),
         helper.make_node("Mul", ["x", "three"], ["y"])],
        [tensor("x", FLOAT, ["N", 3, "H", None])],
        [tensor("y", FLOAT, ["N", 3, "H", None])])


def scalar():
    return model(
        "scalar",
        [const("one", np.array(1.0, np.float32)), helper.make_node("Add", ["s", "one"], ["t"])],
        [tensor("s", FLOAT, [])], [tensor("t", FLOAT, [])])


def eight_dims():
    # Eight dimensions: as many as SrTensorInfo holds.
    shape = [1, 2, 1, 3, 1, 1, 2, 1]
    return model(
        "eight_dims",
        [const("two", np.array(2.0, np.float32)),
         helper.make_node("Mul", ["x", "two"], ["y"])],
        [tensor("x", FLOAT, shape)], [tensor("y", FLOAT, shape)])


def deep_output():
    # An ordinary input whose output has nine dimensions.
    return model(
        "deep_output",
        [const("shape", np.array([1, 2, 1, 1, 1, 1, 1, 1, 3], np.int64)),
         helper.make_node("Reshape", ["x", "shape"], ["y"])],
        [tensor("x", FLOAT, [2, 3])], [tensor("y", FLOAT, [1, 2, 1, 1, 1, 1, 1, 1, 3])])


def many_dims():
    # Nine and ten dimensions, more than SrTensorInfo shows.
    nine = [1, 2, 1, 1, 1, 1, 1, 1, 3]
    ten = [1, 2, 3, 1, 1, 1, 1, 1, 2, 2]
    return model(
        "many_dims",
        [const("two", np.array(2.0, np.float32)), const("one", np.array(1.0, np.float32)),
         helper.make_node("Mul", ["nine", "two"], ["nine_out"]),
         helper.make_node("Add", ["ten", "one"], ["ten_out"])],
        [tensor("nine", FLOAT, nine), tensor("ten", FLOAT, ten)],
        [tensor("nine_out", FLOAT, nine), tensor("ten_out", FLOAT, ten)])


def long_name():
    name = "".join(chr(ord("a") + i % 26) for i in range(300))
    return model(
        "long_name",
        [helper.make_node("Identity", [name], ["y"])],
        [tensor(name, FLOAT, [2])], [tensor("y", FLOAT, [2])])


def int64_input():
    return model(
        "int64_input",
        [helper.make_node("Cast", ["ids"], ["y"], to=FLOAT)],
        [tensor("ids", TensorProto.INT64, [3])], [tensor("y", FLOAT, [3])])


def float64_output():
    return model(
        "float64_output",
        [helper.make_node("Cast", ["x"], ["y"], to=TensorProto.DOUBLE)],
        [tensor("x", FLOAT, [2, 3])], [tensor("y", TensorProto.DOUBLE, [2, 3])])


def narrow_outputs():
    # Outputs of one byte per element: int8 and bool.
    return model(
        "narrow_outputs",
        [const("zero", np.array(0.0, np.float32)),
         helper.make_node("Cast", ["x"], ["small"], to=TensorProto.INT8),
         helper.make_node("Greater", ["x", "zero"], ["positive"])],
        [tensor("x", FLOAT, [2, 3])],
        [tensor("small", TensorProto.INT8, [2, 3]), tensor("positive", TensorProto.BOOL, [2, 3])])


def dynamic_output():
    # Outputs whose dynamic dimension is recorded as 1 but comes out as 5
    # ("wide", the input repeated five times) and as 0 ("empty", the input
    # without its first element) when the input has its recorded length 1.
    # Both follow the input's symbolic length, so the runtime cannot fix
    # their sizes when it loads the model.
    return model(
        "dynamic_output",
        [const("repeats", np.array([5], np.int64)),
         const("starts", np.array([1], np.int64)),
         const("ends", np.array([np.iinfo(np.int64).max], np.int64)),
         helper.make_node("Tile", ["x", "repeats"], ["wide"]),
         helper.make_node("Slice", ["x", "starts", "ends"], ["empty"])],
        [tensor("x", FLOAT, ["N"])],
        [tensor("wide", FLOAT, ["M"]), tensor("empty", FLOAT, ["K"])])


def run_failure():
    # value = [10, 20, 30][index]: an index outside -3..2 fails inside the run.
    return model(
        "run_failure",
        [const("table", np.array([10.0, 20.0, 30.0], np.float32)),
         helper.make_node("Cast", ["index"], ["position"], to=TensorProto.INT64),
         helper.make_node("Gather", ["table", "position"], ["value"], axis=0)],
        [tensor("index", FLOAT, [1])], [tensor("value", FLOAT, [1])])


def multi_io():
    return model(
        "multi_io",
        [const("one", np.array(1.0, np.float32)),
         helper.make_node("Add", ["a", "one"], ["a_plus"]),
         helper.make_node("Cast", ["b"], ["b_float"], to=FLOAT),
         helper.make_node("Add", ["b", "b"], ["b_twice"])],
        [tensor("a", FLOAT, [1, 2]), tensor("b", FLOAT16, [1, 3])],
        [tensor("a_plus", FLOAT, [1, 2]), tensor("b_float", FLOAT, [1, 3]),
         tensor("b_twice", FLOAT16, [1, 3])])


def no_inputs():
    return model(
        "no_inputs",
        [const("c", np.array([1.5, 2.5, 3.5], np.float32))],
        [], [tensor("c", FLOAT, [3])])


def sequence_input():
    seq = helper.make_tensor_sequence_value_info("seq", FLOAT, [2])
    return model(
        "sequence_input",
        [const("zero", np.array(0, np.int64)),
         helper.make_node("SequenceAt", ["seq", "zero"], ["first"])],
        [seq], [tensor("first", FLOAT, [2])])


MODELS = {
    "probe_f32": probe_f32,
    "probe_f16": probe_f16,
    "no_metadata": no_metadata,
    "dynamic": dynamic,
    "scalar": scalar,
    "eight_dims": eight_dims,
    "many_dims": many_dims,
    "deep_output": deep_output,
    "long_name": long_name,
    "int64_input": int64_input,
    "float64_output": float64_output,
    "narrow_outputs": narrow_outputs,
    "dynamic_output": dynamic_output,
    "run_failure": run_failure,
    "multi_io": multi_io,
    "no_inputs": no_inputs,
    "sequence_input": sequence_input,
}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: velmora_test_models.py OUTPUT_DIR\n")
        return 2
    for name, build in MODELS.items():
        save(build(), os.path.join(argv[1], name + ".onnx"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
