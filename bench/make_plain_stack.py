#!/usr/bin/python3
"""Writes the yardstick of the model benchmark: a plain stack of 8-bit
64-channel 3x3 convolutions, the work ONNX Runtime's integer kernels do
fastest, so that its rate of multiply-adds is what this machine can give.

Usage: make_plain_stack.py OUTPUT.onnx WIDTH HEIGHT [LAYERS]

Input lr_curr [1, HEIGHT, WIDTH, 3] float16 (named like the models' input,
so the benchmark feeds it the same picture). The picture is quantized to
8 bits (a fourth channel of zeros, as the models' networks do), widened to
64 channels by one convolution, then LAYERS (default 12) convolutions of 64
to 64 channels with ReLU, each in the quantize/dequantize form the runtime
fuses into its integer kernel; the output is the dequantized top-left 8x8
pixels of the last one, so that nothing but the convolutions costs time.
The weights are fixed pseudo-random integers (their values do not change
the speed). The model's metadata "multiply_adds" holds the multiply-adds of
all its convolutions.
"""

import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

import sr_model_graph as srg  # noqa: E402
import sr_quantize as srq  # noqa: E402


def plain_stack(width, height, layers=12):
    g = srg.GraphBuilder()
    g._names.add("lr_curr")
    rng = np.random.default_rng(7)
    x = g.op("Cast", ["lr_curr"], hint="lr_f32", to=TensorProto.FLOAT)
    x = g.op("Transpose", [x], hint="lr_nchw", perm=[0, 3, 1, 2])
    x = g.op("Pad", [x, g.ints("channel_pads", [0, 0, 0, 0, 0, 1, 0, 0])], hint="lr_padded")

    def qdq(t, hint, scale, zp):
        s = g.const(hint + "_scale", np.array(scale, dtype=np.float32))
        z = g.const(hint + "_zp", np.array(zp, dtype=np.uint8))
        return g.op("DequantizeLinear", [g.op("QuantizeLinear", [t, s, z], hint=hint + "_q"), s, z], hint=hint + "_dq")

    def conv(t, hint, cin, cout, relu, x_scale):
        # The bias at the scale input x weights, as the runtime's 8-bit
        # convolution takes it.
        wq = rng.integers(-64, 65, size=(cout, cin, 3, 3)).astype(np.int8)
        w = srq._dequantized_constant(g, hint + "_W", wq, np.full(cout, 1e-3, np.float32))
        bq = rng.integers(-100, 100, size=cout).astype(np.int32)
        b = srq._dequantized_constant(g, hint + "_B", bq, np.full(cout, 1e-3 * x_scale, np.float32))
        y = g.op("Conv", [t, w, b], hint=hint, kernel_shape=[3, 3], pads=[1, 1, 1, 1])
        if relu:
            y = g.op("Relu", [y], hint=hint + "_relu")
        return qdq(y, hint, 0.05, 0 if relu else 128)

    x = qdq(x, "lr", 1.0 / 255.0, 0)
    x = conv(x, "widen", 4, 64, True, 1.0 / 255.0)
    for i in range(layers):
        x = conv(x, "conv%d" % i, 64, 64, True, 0.05)
    corner = g.op("Slice", [x, g.ints("corner_start", [0, 0]), g.ints("corner_end", [8, 8]),
                            g.ints("corner_axes", [2, 3])], hint="corner")
    g.nodes.append(helper.make_node("Identity", [corner], ["out"], name="out"))
    graph = helper.make_graph(g.nodes, "plain_stack", [helper.make_tensor_value_info(
        "lr_curr", TensorProto.FLOAT16, [1, height, width, 3])],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 64, 8, 8])], initializer=g.initializers)
    return srg.finish_model(graph, "plain stack of %d 8-bit 64-channel 3x3 convolutions" % layers)


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    layers = int(argv[4]) if len(argv) == 5 else 12
    srg.save(plain_stack(int(argv[2]), int(argv[3]), layers), argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
