"""Graph building blocks for Lumitra's super-resolution models.

Two parts, usable on their own:

* `KerasNetwork` reads a Keras layers-model (a `model.json` with its
  topology and weights manifest plus the binary weight shards, as the
  TensorFlow.js converter writes them) and emits the same network as ONNX
  nodes in NCHW layout. Every layer class is translated explicitly; a layer
  the converter does not know stops the conversion instead of being guessed.

* `build_sr_model` wraps any image network (given as a function that emits
  nodes from an NCHW float32 tensor in 0..255 to an NCHW float32 tensor in
  0..255 at twice the size) into the model contract of the program:

    inputs, in this order, all with static shapes
      lr_curr       [1, H, W, 3]    RGB 0..1, current frame
      lr_prev       [1, H, W, 3]    RGB 0..1, previous frame
      hr_prev       [1, 2H, 2W, 3]  RGB 0..1, previous final result
      params        [6]             job parameters; element 5 is the
                                    temporal blend strength
      scene_change  [1]             scene-cut threshold in 8-bit levels
    output 0
      sr            [1, 2H, 2W, 3]  RGB 0..1

  The interface element type is float16 or float32; everything inside is
  computed in float32 (Cast at the edges).

Temporal blend (all differences measured in 8-bit levels, i.e. x255):

  net    = network output (after the optional unsharp mask), clipped to 0..1
  mask(d) = clip((T1 - d) / (T1 - T0), 0, 1) with T0 = 3, T1 = 12:
           full weight up to 3 levels (noise), none from 12 levels on
  motion = per input pixel max over RGB |lr_curr - lr_prev|, dilated by a
           3x3 maximum (edges of moving things count as moved); its mask is
           upsampled bilinearly to the output size
  misfit = per output pixel max over RGB |hr_prev - net|: the previous
           result must still be close to what the network sees now
  m      = min(mask(motion), mask(misfit))
  s      = clip(params[5], 0, 1)                             (strength)
  cut    = mean over all values |lr_curr - lr_prev| > scene_change
  fresh  = max over the picture (4-pixel border left out, every other row
           and column) of |hr_prev - bicubic x2 of lr_curr| <= 1.5 levels:
           hr_prev carries no earlier result (a first frame or a still image,
           for which the caller hands in the bicubic upscale of the frame)
  w      = m * s, or 0 when cut or fresh
  sr     = net + w * (hr_prev - net)

So a still image and the first frame of a video get the plain network output,
a scene cut gets no blend at all, and within a shot only unchanged regions are
pulled toward the previous result, which keeps static detail steady from
frame to frame without trailing moving edges.
"""

import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8

FLOAT = TensorProto.FLOAT
FLOAT16 = TensorProto.FLOAT16

# Temporal blend constants (8-bit levels), see the module text.
CHANGE_FULL_LEVELS = 3.0
CHANGE_NONE_LEVELS = 12.0
FRESH_STATE_LEVELS = 1.5
FRESH_BORDER = 4
STRENGTH_PARAM_INDEX = 5
PARAM_COUNT = 6


class GraphBuilder:
    """Collects nodes and initializers with unique names."""

    def __init__(self):
        self.nodes = []
        self.initializers = []
        self._names = set()
        self._counter = 0

    def name(self, hint):
        base = hint.replace("/", "_")
        candidate = base
        while candidate in self._names:
            self._counter += 1
            candidate = "%s_%d" % (base, self._counter)
        self._names.add(candidate)
        return candidate

    def const(self, hint, array):
        name = self.name(hint)
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def scalar(self, hint, value):
        return self.const(hint, np.array(value, dtype=np.float32))

    def ints(self, hint, values):
        return self.const(hint, np.array(values, dtype=np.int64))

    def op(self, op_type, inputs, hint=None, outputs=1, **attrs):
        names = [self.name(hint or op_type.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, list(inputs), names, name=names[0], **attrs))
        return names[0] if outputs == 1 else names


# --------------------------------------------------------------------------
# Keras layers-model -> ONNX

_ACTIVATIONS = {
    "linear": None,
    "relu": "Relu",
    "sigmoid": "Sigmoid",
    "tanh": "Tanh",
}

# Keras channels-last axis -> axis of the NCHW tensor inside the graph.
_NHWC_TO_NCHW_AXIS = {0: 0, 1: 2, 2: 3, 3: 1, -1: 1, -2: 3, -3: 2}


class ConversionError(Exception):
    pass


def _read_weights(model_dir, manifest):
    """Returns {weight name: float32 array} from the manifest's shards."""
    weights = {}
    for group in manifest:
        blob = b"".join(open(os.path.join(model_dir, p), "rb").read() for p in group["paths"])
        offset = 0
        for entry in group["weights"]:
            if entry.get("dtype", "float32") != "float32" or "quantization" in entry:
                raise ConversionError("weight %s: only plain float32 weights are supported"
                                      % entry["name"])
            count = int(np.prod(entry["shape"], dtype=np.int64))
            size = count * 4
            if offset + size > len(blob):
                raise ConversionError("weight %s runs past the end of its shard" % entry["name"])
            weights[entry["name"]] = np.frombuffer(blob, dtype="<f4", count=count,
                                                   offset=offset).reshape(entry["shape"]).copy()
            offset += size
        if offset != len(blob):
            raise ConversionError("weight shard holds %d bytes, the manifest names %d"
                                  % (len(blob), offset))
    return weights


class _Parts:
    """A channel concatenation kept as its parts."""

    def __init__(self, names, channels):
        self.names = names
        self.channels = channels


class KerasNetwork:
    """A Keras functional layers-model read from a TensorFlow.js model.json."""

    def __init__(self, model_dir):
        self.model_dir = model_dir
        with open(os.path.join(model_dir, "model.json"), "r", encoding="utf-8") as f:
            doc = json.load(f)
        if doc.get("format") not in (None, "layers-model"):
            raise ConversionError("not a layers-model: %r" % doc.get("format"))
        topology = doc["modelTopology"]
        config = topology.get("model_config", topology)
        if config.get("class_name") not in ("Functional", "Model"):
            raise ConversionError("unsupported model class %r" % config.get("class_name"))
        self.config = config["config"]
        self.layers = self.config["layers"]
        self.weights = _read_weights(model_dir, doc["weightsManifest"])
        self._used = set()
        inputs = self.config["input_layers"]
        outputs = self.config["output_layers"]
        if len(inputs) != 1 or len(outputs) != 1:
            raise ConversionError("the network must have one input and one output")
        self.input_layer = inputs[0][0]
        self.output_layer = outputs[0][0]
        for layer in self.layers:
            if layer["class_name"] == "InputLayer":
                shape = layer["config"].get("batch_input_shape")
                if shape is not None and (len(shape) != 4 or shape[3] != 3):
                    raise ConversionError("the network input must be NHWC RGB, got %r" % shape)

    def _const(self, g, key, make):
        if key not in self._consts:
            self._consts[key] = g.const(key, make())
        return self._consts[key]

    def _weight(self, name):
        if name not in self.weights:
            raise ConversionError("weight %s is missing" % name)
        self._used.add(name)
        return self.weights[name]

    def emit(self, g, x):
        """Emits the network on NCHW float32 tensor `x`; returns the output name.
        Emitting it more than once into one graph shares the weights."""
        self._used = set()
        if getattr(self, "_graph", None) is not g:
            self._graph = g
            self._consts = {}
        tensors = {self.input_layer: x}
        split = self._concats_into_pointwise()
        for layer in self.layers:
            cls = layer["class_name"]
            name = layer["name"]
            cfg = layer["config"]
            if cls == "InputLayer":
                continue
            nodes = layer["inbound_nodes"]
            if len(nodes) != 1:
                raise ConversionError("layer %s is shared; not supported" % name)
            srcs = []
            for ref in nodes[0]:
                if ref[0] not in tensors:
                    raise ConversionError("layer %s reads %s before it exists" % (name, ref[0]))
                if ref[2] != 0:
                    raise ConversionError("layer %s reads a multi-output tensor" % name)
                srcs.append(tensors[ref[0]])
            if name in split:
                # Kept as its parts; the 1x1 convolutions that read it sum
                # one convolution per part instead (same arithmetic, without
                # the copy into one wide tensor).
                tensors[name] = _Parts(srcs, split[name])
                continue
            tensors[name] = self._emit_layer(g, cls, name, cfg, srcs)
        unused = set(self.weights) - self._used
        if unused:
            raise ConversionError("weights not used by any layer: %s" % sorted(unused))
        return tensors[self.output_layer]

    def _concats_into_pointwise(self):
        """Channel concatenations read only by 1x1 stride-1 convolutions:
        {layer name: channel count of each part}."""
        readers = {}
        for layer in self.layers:
            for node in layer["inbound_nodes"]:
                for ref in node:
                    readers.setdefault(ref[0], []).append(layer)
        channels = {}
        for layer in self.layers:
            cfg = layer["config"]
            if layer["class_name"] == "InputLayer":
                channels[layer["name"]] = 3
            elif layer["class_name"] == "Conv2D":
                channels[layer["name"]] = cfg["filters"]
            else:
                srcs = [ref[0] for ref in layer["inbound_nodes"][0]]
                if layer["class_name"] == "Concatenate":
                    channels[layer["name"]] = sum(channels[s] for s in srcs)
                else:
                    channels[layer["name"]] = channels[srcs[0]]
        out = {}
        for layer in self.layers:
            if layer["class_name"] != "Concatenate":
                continue
            if _NHWC_TO_NCHW_AXIS.get(int(layer["config"].get("axis", -1))) != 1:
                continue
            name = layer["name"]
            users = readers.get(name, [])
            if not users or name == self.output_layer:
                continue
            if all(u["class_name"] == "Conv2D" and list(u["config"]["kernel_size"]) == [1, 1]
                   and list(u["config"].get("strides", [1, 1])) == [1, 1] for u in users):
                out[name] = [channels[ref[0]] for ref in layer["inbound_nodes"][0]]
        return out

    def _emit_layer(self, g, cls, name, cfg, srcs):
        if isinstance(srcs[0], _Parts) and cls != "Conv2D":
            raise ConversionError("layer %s reads a split concatenation" % name)
        if cls == "Conv2D":
            return self._conv2d(g, name, cfg, srcs)
        if cls == "Activation":
            return self._activation(g, name, cfg["activation"], srcs[0])
        if cls == "ReLU":
            if cfg.get("max_value") is not None or cfg.get("negative_slope", 0) or cfg.get("threshold", 0):
                raise ConversionError("layer %s: only the plain ReLU is supported" % name)
            return g.op("Relu", srcs, hint=name)
        if cls == "LeakyReLU":
            return g.op("LeakyRelu", srcs, hint=name, alpha=float(cfg.get("alpha", 0.3)))
        if cls == "Concatenate":
            axis = _NHWC_TO_NCHW_AXIS.get(int(cfg.get("axis", -1)))
            if axis is None:
                raise ConversionError("layer %s: concatenation axis %r" % (name, cfg.get("axis")))
            return g.op("Concat", srcs, hint=name, axis=axis)
        if cls == "Add":
            out = srcs[0]
            for other in srcs[1:]:
                out = g.op("Add", [out, other], hint=name)
            return out
        if cls == "UpSampling2D":
            return self._upsampling(g, name, cfg, srcs[0])
        raise ConversionError("layer %s: class %s is not supported" % (name, cls))

    def _activation(self, g, name, activation, x):
        if activation not in _ACTIVATIONS:
            raise ConversionError("layer %s: activation %r is not supported" % (name, activation))
        op = _ACTIVATIONS[activation]
        return x if op is None else g.op(op, [x], hint=name + "_" + activation)

    def _conv2d(self, g, name, cfg, srcs):
        if cfg.get("data_format", "channels_last") != "channels_last":
            raise ConversionError("layer %s: only channels_last is supported" % name)
        if int(cfg.get("groups", 1)) != 1:
            raise ConversionError("layer %s: grouped convolution" % name)
        kh, kw = cfg["kernel_size"]
        strides = list(cfg.get("strides", [1, 1]))
        dilations = list(cfg.get("dilation_rate", [1, 1]))
        padding = cfg.get("padding", "valid")
        kernel = self._weight(name + "/kernel")  # HWIO
        if kernel.shape[:2] != (kh, kw) or kernel.shape[3] != cfg["filters"]:
            raise ConversionError("layer %s: kernel shape %r" % (name, kernel.shape))
        inputs = [srcs[0], None]
        if not isinstance(srcs[0], _Parts):
            inputs[1] = self._const(g, name + "_W",
                                    lambda: np.ascontiguousarray(kernel.transpose(3, 2, 0, 1)))  # OIHW
        if cfg.get("use_bias", True):
            bias = self._weight(name + "/bias").astype(np.float32)
            inputs.append(self._const(g, name + "_B", lambda: bias))
        attrs = dict(kernel_shape=[kh, kw], strides=strides, dilations=dilations)
        if padding == "same":
            if strides != [1, 1]:
                # TensorFlow's 'same' puts the odd pixel at the end, which is
                # what SAME_UPPER does.
                attrs["auto_pad"] = "SAME_UPPER"
            else:
                eh = dilations[0] * (kh - 1)
                ew = dilations[1] * (kw - 1)
                attrs["pads"] = [eh // 2, ew // 2, eh - eh // 2, ew - ew // 2]
        elif padding != "valid":
            raise ConversionError("layer %s: padding %r" % (name, padding))
        if isinstance(srcs[0], _Parts):
            # Sum of one convolution per part of the concatenation.
            y = None
            first = 0
            for i, (part, count) in enumerate(zip(srcs[0].names, srcs[0].channels)):
                wi = self._const(g, "%s_W%d" % (name, i), lambda: np.ascontiguousarray(
                    kernel[:, :, first:first + count, :].transpose(3, 2, 0, 1)))
                conv_in = [part, wi] + (inputs[2:] if i == 0 else [])
                yi = g.op("Conv", conv_in, hint="%s_part%d" % (name, i), **attrs)
                y = yi if y is None else g.op("Add", [y, yi], hint="%s_sum%d" % (name, i))
                first += count
            if first != kernel.shape[2]:
                raise ConversionError("layer %s: kernel does not match its input" % name)
            return self._activation(g, name, cfg.get("activation", "linear"), y)
        y = g.op("Conv", inputs, hint=name, **attrs)
        return self._activation(g, name, cfg.get("activation", "linear"), y)

    def _upsampling(self, g, name, cfg, x):
        if cfg.get("data_format", "channels_last") != "channels_last":
            raise ConversionError("layer %s: only channels_last is supported" % name)
        sh, sw = cfg.get("size", [2, 2])
        interpolation = cfg.get("interpolation", "nearest")
        scales = self._const(g, name + "_scales", lambda: np.array([1, 1, sh, sw], dtype=np.float32))
        if interpolation == "nearest":
            # Keras repeats each pixel: source index = floor(dst / scale).
            return g.op("Resize", [x, "", scales], hint=name, mode="nearest",
                        coordinate_transformation_mode="asymmetric", nearest_mode="floor")
        if interpolation == "bilinear":
            return g.op("Resize", [x, "", scales], hint=name, mode="linear",
                        coordinate_transformation_mode="half_pixel")
        raise ConversionError("layer %s: interpolation %r" % (name, interpolation))


# --------------------------------------------------------------------------
# The program's model contract around a network

def _to_float(g, name, elem_type):
    return name if elem_type == FLOAT else g.op("Cast", [name], hint=name + "_f32", to=FLOAT)


def _from_float(g, name, elem_type, out_name):
    if elem_type == FLOAT:
        g.nodes.append(helper.make_node("Identity", [name], [out_name], name=out_name))
    else:
        g.nodes.append(helper.make_node("Cast", [name], [out_name], name=out_name, to=elem_type))
    return out_name


def _unsharp(g, y, sigma, amount):
    """y + amount * (y - blur(y)) on NCHW RGB, a separable Gaussian blur with
    the picture's edge pixels repeated outward."""
    if amount == 0:
        return y
    r = max(1, int(np.ceil(3.0 * sigma)))
    taps = np.exp(-np.arange(-r, r + 1, dtype=np.float64) ** 2 / (2.0 * sigma * sigma))
    taps = (taps / taps.sum()).astype(np.float32)
    kh = g.const("unsharp_kh", np.tile(taps.reshape(1, 1, 1, -1), (3, 1, 1, 1)))
    kv = g.const("unsharp_kv", np.tile(taps.reshape(1, 1, -1, 1), (3, 1, 1, 1)))
    padded = g.op("Pad", [y, g.ints("unsharp_pads", [0, 0, r, r, 0, 0, r, r])], hint="unsharp_pad",
                  mode="edge")
    blur = g.op("Conv", [padded, kh], hint="unsharp_h", group=3, kernel_shape=[1, 2 * r + 1])
    blur = g.op("Conv", [blur, kv], hint="unsharp_v", group=3, kernel_shape=[2 * r + 1, 1])
    detail = g.op("Sub", [y, blur], hint="unsharp_detail")
    detail = g.op("Mul", [detail, g.scalar("unsharp_amount", float(amount))], hint="unsharp_scaled")
    return g.op("Add", [y, detail], hint="sharpened")


def build_sr_model(network, width, height, elem_type=FLOAT16, temporal=True,
                   graph_name="lumitra_sr_x2", doc="", sharpen=None):
    """Returns an onnx.ModelProto that meets the program's model contract.

    network: callable(GraphBuilder, nchw_name) -> nchw_name; input and output
             RGB 0..255 float32, the output twice the input size.
    temporal: False ignores lr_prev, hr_prev, params and scene_change (they
              stay in the interface); the output is then the network alone.
    sharpen: None or (sigma, amount): unsharp mask on the network output,
             y + amount * (y - gaussian_blur(y, sigma)), sigma in output pixels.
    """
    if width <= 0 or height <= 0:
        raise ValueError("the model size must be positive")
    W, H, W2, H2 = width, height, 2 * width, 2 * height
    g = GraphBuilder()
    for reserved in ("lr_curr", "lr_prev", "hr_prev", "params", "scene_change", "sr"):
        g._names.add(reserved)

    inputs = [
        helper.make_tensor_value_info("lr_curr", elem_type, [1, H, W, 3]),
        helper.make_tensor_value_info("lr_prev", elem_type, [1, H, W, 3]),
        helper.make_tensor_value_info("hr_prev", elem_type, [1, H2, W2, 3]),
        helper.make_tensor_value_info("params", elem_type, [PARAM_COUNT]),
        helper.make_tensor_value_info("scene_change", elem_type, [1]),
    ]
    outputs = [helper.make_tensor_value_info("sr", elem_type, [1, H2, W2, 3])]

    cur = _to_float(g, "lr_curr", elem_type)                       # NHWC 0..1
    x = g.op("Mul", [cur, g.scalar("k255", 255.0)], hint="lr_255")
    x = g.op("Transpose", [x], hint="lr_nchw", perm=[0, 3, 1, 2])
    y = network(g, x)                                               # NCHW 0..255
    if sharpen:
        y = _unsharp(g, y, *sharpen)
    y = g.op("Transpose", [y], hint="sr_nhwc", perm=[0, 2, 3, 1])
    y = g.op("Mul", [y, g.scalar("inv255", 1.0 / 255.0)], hint="sr_unit")
    zero = g.scalar("zero", 0.0)
    one = g.scalar("one", 1.0)
    net = g.op("Clip", [y, zero, one], hint="net")

    if temporal:
        result = _temporal_blend(g, net, cur, elem_type, W, H, W2, H2, zero, one)
    else:
        result = net
    _from_float(g, result, elem_type, "sr")

    graph = helper.make_graph(g.nodes, graph_name, inputs, outputs, initializer=g.initializers)
    return finish_model(graph, doc)


def finish_model(graph, doc):
    """A checked model of the graph, with the project's opset and producer."""
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              ir_version=IR_VERSION)
    model.producer_name = "lumitra-tools"
    model.doc_string = doc
    onnx.checker.check_model(model)
    return model


def _soft_mask(g, d, hint, zero, one):
    """d: differences in 0..1 units. 1 up to CHANGE_FULL_LEVELS, 0 from
    CHANGE_NONE_LEVELS on (8-bit levels), linear between."""
    span = CHANGE_NONE_LEVELS - CHANGE_FULL_LEVELS
    m = g.op("Sub", [g.scalar(hint + "_t_none", CHANGE_NONE_LEVELS / 255.0), d], hint=hint + "_num")
    m = g.op("Mul", [m, g.scalar(hint + "_gain", 255.0 / span)], hint=hint + "_lin")
    return g.op("Clip", [m, zero, one], hint=hint + "_mask")


def _temporal_blend(g, net, cur, elem_type, W, H, W2, H2, zero, one):
    prev = _to_float(g, "lr_prev", elem_type)                      # NHWC [1,H,W,3]
    hprev = _to_float(g, "hr_prev", elem_type)                     # NHWC [1,2H,2W,3]
    k255 = g.scalar("levels", 255.0)

    # Motion between the two low-resolution frames, per pixel and overall.
    diff = g.op("Abs", [g.op("Sub", [cur, prev], hint="frame_delta")], hint="frame_absdiff")
    motion = g.op("ReduceMax", [diff], hint="motion", axes=[3], keepdims=1)      # [1,H,W,1]
    mad = g.op("ReduceMean", [diff], hint="frame_mad", keepdims=0)               # scalar
    mad = g.op("Mul", [mad, k255], hint="frame_mad_levels")

    # Motion mask at the input size: dilated by a 3x3 maximum so the edges of
    # moving things count as moved, then made soft and upsampled.
    motion = g.op("Reshape", [motion, g.ints("mask_shape", [1, 1, H, W])], hint="motion_nchw")
    motion = g.op("MaxPool", [motion], hint="motion_dilated", kernel_shape=[3, 3],
                  pads=[1, 1, 1, 1], strides=[1, 1])
    m_motion = _soft_mask(g, motion, "motion", zero, one)
    m_motion = g.op("Resize", [m_motion, "", g.const("mask_scales",
                                                     np.array([1, 1, 2, 2], dtype=np.float32))],
                    hint="motion_mask_hr", mode="linear", coordinate_transformation_mode="half_pixel")
    m_motion = g.op("Reshape", [m_motion, g.ints("mask_hr_shape", [1, H2, W2, 1])],
                    hint="motion_mask_nhwc")

    # Does the previous result still fit what the network sees now?
    towards = g.op("Sub", [hprev, net], hint="towards_prev")
    misfit = g.op("Abs", [towards], hint="hr_misfit_abs")
    misfit = g.op("ReduceMax", [misfit], hint="hr_misfit", axes=[3], keepdims=1)  # [1,2H,2W,1]
    m_fit = _soft_mask(g, misfit, "fit", zero, one)
    m = g.op("Min", [m_motion, m_fit], hint="mask")

    # Strength from params[5].
    params = _to_float(g, "params", elem_type)
    strength = g.op("Slice", [params,
                              g.ints("p_start", [STRENGTH_PARAM_INDEX]),
                              g.ints("p_end", [STRENGTH_PARAM_INDEX + 1])], hint="strength_raw")
    strength = g.op("Clip", [g.op("Reshape", [strength, g.ints("scalar_shape", [])],
                                  hint="strength_scalar"), zero, one], hint="strength")

    # No blend across a scene cut.
    threshold = _to_float(g, "scene_change", elem_type)
    threshold = g.op("Reshape", [threshold, g.ints("scalar_shape2", [])], hint="scene_threshold")
    same_scene = g.op("Cast", [g.op("LessOrEqual", [mad, threshold], hint="same_scene_b")],
                      hint="same_scene", to=FLOAT)

    # No blend when hr_prev is only the bicubic upscale of the frame (a still
    # image or a first frame): there is no earlier result to hold on to.
    cur_nchw = g.op("Transpose", [cur], hint="cur_nchw", perm=[0, 3, 1, 2])
    cubic = g.op("Resize", [cur_nchw, "",
                            g.const("cubic_scales", np.array([1, 1, 2, 2], dtype=np.float32))],
                 hint="cur_cubic", mode="cubic", cubic_coeff_a=-0.75, exclude_outside=0,
                 coordinate_transformation_mode="half_pixel")
    cubic = g.op("Transpose", [cubic], hint="cur_cubic_nhwc", perm=[0, 2, 3, 1])
    b = FRESH_BORDER if (H2 > 4 * FRESH_BORDER and W2 > 4 * FRESH_BORDER) else 0
    # Every other row and column of the inner part is plenty to tell the two
    # apart and keeps the check cheap.
    starts = g.ints("inner_start", [b, b])
    ends = g.ints("inner_end", [H2 - b, W2 - b])
    axes = g.ints("inner_axes", [1, 2])
    steps = g.ints("inner_steps", [2, 2])
    inner_h = g.op("Slice", [hprev, starts, ends, axes, steps], hint="hr_inner")
    inner_c = g.op("Slice", [cubic, starts, ends, axes, steps], hint="cubic_inner")
    detail = g.op("Abs", [g.op("Sub", [inner_h, inner_c], hint="hr_vs_cubic")], hint="hr_vs_cubic_abs")
    detail = g.op("ReduceMax", [detail], hint="hr_detail", keepdims=0)
    detail = g.op("Mul", [detail, k255], hint="hr_detail_levels")
    has_history = g.op("Cast", [g.op("Greater", [detail, g.scalar("t_fresh", FRESH_STATE_LEVELS)],
                                     hint="has_history_b")], hint="has_history", to=FLOAT)

    gate = g.op("Mul", [g.op("Mul", [same_scene, has_history], hint="gates"), strength],
                hint="gate_strength")
    w = g.op("Mul", [m, gate], hint="blend_weight")
    return g.op("Add", [net, g.op("Mul", [w, towards], hint="blend_delta")], hint="blended")


def save(model, path):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)
