"""Graph building blocks for Lumitra's super-resolution models.

Two parts, usable on their own:

* `KerasNetwork` reads a Keras layers-model (a `model.json` with its
  topology and weights manifest plus the binary weight shards, as the
  TensorFlow.js converter writes them) and emits the same network as ONNX
  nodes in NCHW layout. Every layer class is translated explicitly; a layer
  the converter does not know stops the conversion instead of being guessed.
  The network runs on the picture extended by repeating its edge pixels as
  far as its output reaches, so a picture goes on past its edge as its
  edge does (see KerasNetwork.emit).

* `build_sr_model` wraps any image network (given as a function that emits
  nodes from an NHWC float32 picture to a NetworkOutput at twice the size)
  into the model contract of the program:

    inputs, in this order, all with static shapes
      lr_curr       [1, H, W, 3]    RGB 0..1, current frame
      lr_prev       [1, H, W, 3]    RGB 0..1, previous frame
      hr_prev       [1, 2H, 2W, 3]  RGB 0..1, previous final result
      params        [6]             job parameters; element 5 is the
                                    temporal blend strength
      scene_change  [1]             scene-cut threshold in 8-bit levels
    output 0
      sr            [1, 2H, 2W, 3]  RGB 0..1

  The interface element type is float16 or float32; everything outside
  the network is computed in float32 (Cast at the edges). After the network
  (and the optional unsharp mask) the picture can be back-projected onto
  lr_curr: y += bicubic x2 of (lr_curr - 2x2 means of y), so that reduced
  by area averaging it gives its input back; and then held to the range of
  lr_curr around each pixel (RangeClamp), which takes the halos off the
  sharpened edges.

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
  fresh  = max over the picture (4-pixel border left out, every eighth row
           and column) of |hr_prev - bicubic x2 of lr_curr| <= 1.5 levels:
           hr_prev carries no earlier result (a first frame or a still image,
           for which the caller hands in the bicubic upscale of the frame)
  w      = m * s, or 0 when cut or fresh
  sr     = net + w * (hr_prev - net), or net when w is 0 everywhere because
           s is 0, cut or fresh (then the blend's work is not done at all)

So a still image and the first frame of a video get the plain network output,
a scene cut gets no blend at all, and within a shot only unchanged regions are
pulled toward the previous result, which keeps static detail steady from
frame to frame without trailing moving edges.
"""

import collections
import contextlib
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
FRESH_STEP = 8
STRENGTH_PARAM_INDEX = 5
PARAM_COUNT = 6


class GraphBuilder:
    """Collects nodes and initializers with unique names."""

    def __init__(self):
        self.nodes = []
        self.initializers = []
        self.shapes = {}  # tensor -> static shape, where the builder's user states it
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

    @contextlib.contextmanager
    def branch(self):
        """Collects the nodes made inside the block into the list it yields
        (the body of a subgraph) instead of the graph."""
        outer, self.nodes = self.nodes, []
        try:
            yield self.nodes
        finally:
            self.nodes = outer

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


class _Node:
    """One operation of a network, producing the tensor of the same name.

    op "input"   the network input
       "conv"    Conv with kernel (OIHW), bias (or None), attrs (kernel_shape,
                 strides, dilations, pads or auto_pad), activation (an ONNX
                 activation op or None); phases: the output holds the four
                 phases of a picture twice the size, channel c * 4 + 2a + b
                 for pixel (2i+a, 2j+b) of channel c (DepthToSpace "CRD")
       "act"     an activation on its own (activation)
       "add"     sum of the inputs
       "concat"  channel concatenation of the inputs
       "resize"  Keras upsampling (scales, mode)
    conv_name: the Keras convolution a "conv" node comes from (settings such
    as which convolutions stay float name it).
    """

    def __init__(self, name, op, inputs, channels, **attrs):
        self.name = name
        self.op = op
        self.inputs = list(inputs)
        self.channels = channels
        self.kernel = None
        self.bias = None
        self.attrs = {}
        self.activation = None
        self.phases = False
        self.conv_name = None
        self.scales = None
        self.mode = None
        for k, v in attrs.items():
            setattr(self, k, v)

    def copy(self):
        n = _Node(self.name, self.op, self.inputs, self.channels)
        n.__dict__.update(self.__dict__)
        n.inputs = list(self.inputs)
        n.attrs = dict(self.attrs)
        return n

    def pointwise(self):
        """A linear 1x1, stride-1 convolution (a matrix on the channels)."""
        return (self.op == "conv" and self.activation is None and not self.phases
                and self.kernel.shape[2:] == (1, 1) and self.attrs.get("strides", [1, 1]) == [1, 1])


class _Parts:
    """A channel concatenation kept as its parts (float graphs)."""

    def __init__(self, names, channels):
        self.names = names
        self.channels = channels


class KerasNetwork:
    """A Keras functional layers-model read from a TensorFlow.js model.json.

    The layers become a small graph of operations, which rewrites that keep
    the arithmetic (up to float rounding) make cheaper before it is emitted:
    * an activation layer joins the convolution it alone reads;
    * a residual Add of a linear 1x1 convolution's output and one of that
      convolution's own inputs becomes the convolution alone, with the
      identity added to its kernel;
    * a linear 1x1 convolution of a concatenation that holds the output of
      another linear 1x1 convolution read by nothing else reads that
      convolution's inputs instead, the two kernels multiplied together;
    * a nearest x2 upsampling read only by a 3x3 convolution becomes one
      convolution at the low resolution with four output phases, followed by
      DepthToSpace (the same sums, zero padding included);
    * in float, a channel concatenation read only by 1x1 convolutions is kept
      as its parts, and each such convolution sums one convolution per part.
    8-bit graphs get more rewrites of their own (sr_quantize.Int8.prepare).
    """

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
        inputs = self.config["input_layers"]
        outputs = self.config["output_layers"]
        if len(inputs) != 1 or len(outputs) != 1:
            raise ConversionError("the network must have one input and one output")
        self.input_layer = inputs[0][0]
        self.output_layer = outputs[0][0]
        self.nodes = self._read_layers()
        _fuse_activations(self)
        _fold_residuals(self)
        _compose_pointwise(self)
        _phase_upsampling(self)

    # -- reading the layers

    def _read_layers(self):
        used = set()

        def weight(name):
            if name not in self.weights:
                raise ConversionError("weight %s is missing" % name)
            used.add(name)
            return self.weights[name]

        nodes = collections.OrderedDict()
        for layer in self.layers:
            cls, name, cfg = layer["class_name"], layer["name"], layer["config"]
            if cls == "InputLayer":
                shape = cfg.get("batch_input_shape")
                if shape is not None and (len(shape) != 4 or shape[3] != 3):
                    raise ConversionError("the network input must be NHWC RGB, got %r" % shape)
                nodes[name] = _Node(name, "input", [], 3)
                continue
            if len(layer["inbound_nodes"]) != 1:
                raise ConversionError("layer %s is shared; not supported" % name)
            srcs = []
            for ref in layer["inbound_nodes"][0]:
                if ref[0] not in nodes:
                    raise ConversionError("layer %s reads %s before it exists" % (name, ref[0]))
                if ref[2] != 0:
                    raise ConversionError("layer %s reads a multi-output tensor" % name)
                srcs.append(ref[0])
            channels = nodes[srcs[0]].channels
            if cls == "Conv2D":
                nodes[name] = self._conv(name, cfg, srcs, weight)
                nodes[name].activation = _activation_op(name, cfg.get("activation", "linear"))
            elif cls in ("Activation", "ReLU", "LeakyReLU"):
                nodes[name] = _Node(name, "act", srcs, channels,
                                    activation=_layer_activation(name, cls, cfg))
            elif cls == "Concatenate":
                if _NHWC_TO_NCHW_AXIS.get(int(cfg.get("axis", -1))) != 1:
                    raise ConversionError("layer %s: only channel concatenation is supported" % name)
                nodes[name] = _Node(name, "concat", srcs, sum(nodes[s].channels for s in srcs))
            elif cls == "Add":
                if any(nodes[s].channels != channels for s in srcs):
                    raise ConversionError("layer %s adds tensors of different sizes" % name)
                nodes[name] = _Node(name, "add", srcs, channels)
            elif cls == "UpSampling2D":
                if cfg.get("data_format", "channels_last") != "channels_last":
                    raise ConversionError("layer %s: only channels_last is supported" % name)
                mode = cfg.get("interpolation", "nearest")
                if mode not in ("nearest", "bilinear"):
                    raise ConversionError("layer %s: interpolation %r" % (name, mode))
                nodes[name] = _Node(name, "resize", srcs, channels, scales=list(cfg.get("size", [2, 2])),
                                    mode=mode)
            else:
                raise ConversionError("layer %s: class %s is not supported" % (name, cls))
            if cls not in ("Concatenate", "Add") and len(srcs) != 1:
                raise ConversionError("layer %s reads %d tensors" % (name, len(srcs)))
        unused = set(self.weights) - used
        if unused:
            raise ConversionError("weights not used by any layer: %s" % sorted(unused))
        return nodes

    def _conv(self, name, cfg, srcs, weight):
        if cfg.get("data_format", "channels_last") != "channels_last":
            raise ConversionError("layer %s: only channels_last is supported" % name)
        if int(cfg.get("groups", 1)) != 1:
            raise ConversionError("layer %s: grouped convolution" % name)
        kh, kw = cfg["kernel_size"]
        kernel = weight(name + "/kernel")  # HWIO
        if kernel.shape[:2] != (kh, kw) or kernel.shape[3] != cfg["filters"]:
            raise ConversionError("layer %s: kernel shape %r" % (name, kernel.shape))
        bias = weight(name + "/bias").astype(np.float32) if cfg.get("use_bias", True) else None
        strides = list(cfg.get("strides", [1, 1]))
        dilations = list(cfg.get("dilation_rate", [1, 1]))
        padding = cfg.get("padding", "valid")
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
        oihw = np.ascontiguousarray(kernel.transpose(3, 2, 0, 1)).astype(np.float32)
        return _Node(name, "conv", srcs, cfg["filters"], kernel=oihw, bias=bias, attrs=attrs,
                     conv_name=name)

    # -- graph queries

    def readers(self, name, nodes=None):
        nodes = self.nodes if nodes is None else nodes
        return [n for n in nodes.values() if name in n.inputs]

    def input_parts(self, node):
        """The tensors a node's input is made of, in channel order: the parts
        of a concatenation, or the input itself."""
        src = self.nodes[node.inputs[0]]
        return list(src.inputs) if src.op == "concat" else [src.name]

    def receptive_radius(self, nodes=None):
        """{tensor: how many input pixels from the picture's edge zero
        padding still reaches it}: the convolutions' radii summed along the
        longest path, in input pixels (a radius after a x2 upsampling or a
        phase convolution counts half)."""
        nodes = self.nodes if nodes is None else nodes
        reach = {}
        for node in nodes.values():
            if node.op == "input":
                reach[node.name] = (0.0, 1.0)
                continue
            radius, scale = max(reach[i] for i in node.inputs)
            if node.op == "conv":
                radius += (node.kernel.shape[2] // 2) / scale
                scale *= 2 if node.phases else 1
            elif node.op == "resize":
                scale *= node.scales[0]
            reach[node.name] = (radius, scale)
        return {name: int(np.ceil(radius)) for name, (radius, _) in reach.items()}

    # -- emission

    def emit(self, g, x, quant=None, probes=None, unit=1.0, picture_filter=None, back_projection=0, clamp=None):
        """Emits the network on the NHWC float32 tensor `x` (RGB); returns a
        NetworkOutput.

        quant: None for float arithmetic, or an sr_quantize.Int8 plan: the
               convolutions, Adds and concatenations then run on 8-bit
               values (quantize/dequantize pairs around them).
        probes: None, or a list that receives (tensor name, tensor) for every
               tensor an 8-bit graph quantizes (calibration).
        unit:  the network's values are unit x those of x and of the output
               (255 for a network of 8-bit levels fed 0..1); the factors go
               into the convolutions that read the input and make the output.
        picture_filter: None or an Unsharp for the output picture. A float
               network gives its output multiplied by the filter's gain (see
               Unsharp) and leaves the rest to the caller; an 8-bit plan
               folds the whole filter into the last convolution.
        back_projection: rounds of back-projection onto x after the
               filter (see back_projection_kernels), which an 8-bit plan may
               fold into the last convolution (NetworkOutput.projected says
               how many it did); the caller does the rest.
        clamp: None or a RangeClamp after the back-projection, which an
               8-bit plan on blocks applies to its 8-bit picture when it has
               done every round (NetworkOutput.clamped); else the caller
               applies it.
        """
        fold = quant is not None and picture_filter is not None and quant.int8_conv(self.nodes[self.output_layer])
        gain = picture_filter.gain if picture_filter is not None and not fold else 1.0
        nodes = self._scaled_nodes(unit, gain)
        if quant is not None:
            nodes = quant.prepare(self, nodes, picture_filter, g.shapes.get(x), back_projection)
        split = set() if (quant is not None or probes is not None) else self._concats_into_pointwise()
        emitter = _Emitter(self, nodes, g, quant, probes)
        if quant is not None and quant.projected == back_projection:
            emitter.clamp = clamp
        if quant is None and probes is None:
            # The picture extended by its edge pixels, as far as the output
            # and the picture filter reach: every layer keeps that size and
            # zero-pads only beyond it (the 8-bit plans do the same, see
            # sr_quantize._Picture); the caller cuts the picture out.
            out = nodes[self.output_layer]
            reach = self.receptive_radius(nodes)[self.output_layer]
            if picture_filter is not None:
                reach += -(-picture_filter.radius() // (2 if out.phases else 1))
            emitter.canvas = reach
        tensors = {}
        for node in nodes.values():
            if node.op == "input":
                y = emitter.network_input(node, x)
            elif not self.readers(node.name, nodes) and node.name != self.output_layer:
                continue
            elif node.name in split:
                y = _Parts([tensors[s] for s in node.inputs], [nodes[s].channels for s in node.inputs])
            else:
                y = emitter.node(node, [tensors[s] for s in node.inputs])
            tensors[node.name] = emitter.produced(node, y)
        emitter.output.filtered = fold
        emitter.output.margin = emitter.canvas
        if quant is not None and emitter.output.layout == "levels":
            emitter.output.projected = quant.projected
            emitter.output.level_params = quant.picture_params()
        return emitter.output

    def _scaled_nodes(self, unit, out_scale=1.0):
        """A copy of the nodes for values `unit` times smaller outside, the
        output multiplied by out_scale."""
        nodes = collections.OrderedDict((k, v.copy()) for k, v in self.nodes.items())
        if unit == 1.0 and out_scale == 1.0:
            return nodes
        readers = self.readers(self.input_layer, nodes)
        out = nodes[self.output_layer]
        if any(r.op != "conv" for r in readers) or out.op != "conv" or out.name == self.input_layer:
            raise ConversionError("the network's input must be read by convolutions and its output "
                                  "made by one to take a unit")
        for r in readers:
            r.kernel = r.kernel * np.float32(unit)
        k = np.float32(out_scale / unit)
        out.kernel = out.kernel * k
        out.bias = out.bias * k if out.bias is not None else None
        return nodes

    def _concats_into_pointwise(self):
        """Concatenations read only by 1x1 stride-1 convolutions (and not the
        output): kept as parts in float graphs."""
        out = set()
        for node in self.nodes.values():
            users = self.readers(node.name)
            if (node.op == "concat" and node.name != self.output_layer and users
                    and all(u.op == "conv" and u.kernel.shape[2:] == (1, 1) and not u.phases
                            and u.attrs.get("strides") == [1, 1] for u in users)):
                out.add(node.name)
        return out


def _activation_op(name, activation):
    if activation not in _ACTIVATIONS:
        raise ConversionError("layer %s: activation %r is not supported" % (name, activation))
    return _ACTIVATIONS[activation]


def _layer_activation(name, cls, cfg):
    if cls == "Activation":
        op = _activation_op(name, cfg["activation"])
        return op if op is not None else "Identity"
    if cls == "ReLU":
        if cfg.get("max_value") is not None or cfg.get("negative_slope", 0) or cfg.get("threshold", 0):
            raise ConversionError("layer %s: only the plain ReLU is supported" % name)
        return "Relu"
    return ("LeakyRelu", float(cfg.get("alpha", 0.3)))


def _replace_input(net, old, new):
    for n in net.nodes.values():
        n.inputs = [new if i == old else i for i in n.inputs]
    if net.output_layer == old:
        net.output_layer = new


def _rename(net, node, new_name):
    """Gives node the name (and place in the order) of the node it replaces."""
    old = node.name
    items = []
    for k, v in net.nodes.items():
        if k == old:
            continue
        if k == new_name:
            node.name = new_name
            items.append((new_name, node))
        else:
            items.append((k, v))
    net.nodes = collections.OrderedDict(items)
    _replace_input(net, old, new_name)


def _fuse_activations(net):
    for node in list(net.nodes.values()):
        if node.op != "act" or node.name not in net.nodes:
            continue
        src = net.nodes[node.inputs[0]]
        if (src.op == "conv" and src.activation is None and not isinstance(node.activation, tuple)
                and [r.name for r in net.readers(src.name)] == [node.name] and src.name != net.output_layer):
            src.activation = node.activation if node.activation != "Identity" else None
            _rename(net, src, node.name)


def _fold_residuals(net):
    for node in list(net.nodes.values()):
        if node.op != "add" or len(node.inputs) != 2:
            continue
        for conv_name, skip in (node.inputs, node.inputs[::-1]):
            conv = net.nodes[conv_name]
            if (not conv.pointwise() or [r.name for r in net.readers(conv_name)] != [node.name]
                    or conv_name == net.output_layer):
                continue
            parts = net.input_parts(conv)
            if skip not in parts or net.nodes[skip].channels != conv.channels:
                continue
            offset = sum(net.nodes[p].channels for p in parts[:parts.index(skip)])
            conv.kernel = conv.kernel.copy()
            conv.kernel[:, offset:offset + conv.channels, 0, 0] += np.eye(conv.channels, dtype=np.float32)
            _rename(net, conv, node.name)
            break


def _compose_pointwise(net):
    """A pointwise convolution of a concatenation one of whose parts is a
    pointwise convolution read by that concatenation alone: the inner one's
    kernel is multiplied in. Applies where the parts that result (duplicates
    summed) are those of a concatenation the graph already has."""
    for node in list(net.nodes.values()):
        if not node.pointwise() or net.nodes[node.inputs[0]].op != "concat":
            continue
        concat = net.nodes[node.inputs[0]]
        if [r.name for r in net.readers(concat.name)] != [node.name]:
            continue
        w = node.kernel[:, :, 0, 0].astype(np.float64)
        bias = (node.bias if node.bias is not None else np.zeros(node.channels)).astype(np.float64)
        terms = []  # (part, matrix)
        first = 0
        for part in concat.inputs:
            pn = net.nodes[part]
            block = w[:, first:first + pn.channels]
            first += pn.channels
            if (pn.pointwise() and [r.name for r in net.readers(part)] == [concat.name]
                    and part != net.output_layer):
                inner = pn.kernel[:, :, 0, 0].astype(np.float64)
                if pn.bias is not None:
                    bias = bias + block @ pn.bias
                j = 0
                for sub in net.input_parts(pn):
                    c = net.nodes[sub].channels
                    terms.append((sub, block @ inner[:, j:j + c]))
                    j += c
            else:
                terms.append((part, block))
        merged = collections.OrderedDict()
        for part, m in terms:
            merged[part] = merged[part] + m if part in merged else m
        parts = list(merged)
        if parts == concat.inputs:
            continue
        target = next((n for n in net.nodes.values() if n.op == "concat" and n.inputs == parts), None)
        if target is None:
            continue
        node.kernel = np.concatenate([merged[p] for p in parts], axis=1).astype(np.float32)[:, :, None, None]
        node.bias = bias.astype(np.float32)
        node.inputs = [target.name]
        # Whatever no longer has readers is left out of the graph.
        for dead in (concat.name,) + tuple(p for p in concat.inputs if p not in parts):
            if dead in net.nodes and not net.readers(dead) and dead != net.output_layer:
                del net.nodes[dead]


def _phase_upsampling(net):
    for node in list(net.nodes.values()):
        if (node.op != "resize" or node.mode != "nearest" or node.scales != [2, 2]
                or node.name == net.output_layer):
            continue
        users = net.readers(node.name)
        if len(users) != 1 or users[0].op != "conv":
            continue
        conv = users[0]
        if (conv.kernel.shape[2:] != (3, 3) or conv.attrs.get("pads") != [1, 1, 1, 1]
                or conv.attrs["strides"] != [1, 1] or conv.attrs["dilations"] != [1, 1] or conv.phases):
            continue
        # Output pixel (2i+a, 2j+b) sums taps dy, dx in -1..1 over upsampled
        # pixel (2i+a+dy, 2j+b+dx), which is input pixel
        # (i + floor((a+dy)/2), j + floor((b+dx)/2)): each phase is a 3x3
        # convolution of the input (taps folded together, the rest zero), and
        # the zero border of the upsampled picture is the input's zero border.
        cout = conv.channels
        phases = np.zeros((4 * cout,) + conv.kernel.shape[1:], dtype=np.float32)
        for a in range(2):
            for b in range(2):
                # DepthToSpace "CRD": channel c * 4 + 2a + b.
                rows = np.arange(cout) * 4 + 2 * a + b
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        oy, ox = (a + dy) // 2, (b + dx) // 2
                        phases[rows, :, oy + 1, ox + 1] += conv.kernel[:, :, dy + 1, dx + 1]
        conv.kernel = phases
        conv.bias = np.repeat(conv.bias, 4) if conv.bias is not None else None
        conv.phases = True
        conv.inputs = [node.inputs[0]]
        del net.nodes[node.name]


class NetworkOutput:
    """What an emitted network gives: the tensor `name` and its layout
      "picture"  NCHW float32 [1, 3, 2H, 2W], RGB 0..1 (not yet clipped)
      "phases"   NCHW float32 [1, 12, H, W]: channel c * 4 + 2a + b holds
                 pixel (2i+a, 2j+b) of colour c (DepthToSpace "CRD")
                 (both for the picture extended by `margin` input pixels
                 on every side)
      "levels"   uint8, the picture quantized with `level_params` (scale,
                 zero point; (1/255, 0): its own 8-bit levels, clipped to
                 0..1) in the element order of NHWC [1, 2H, 2W, 3], in a
                 shape of that order"""

    def __init__(self, name, layout):
        self.name = name
        self.layout = layout
        self.filtered = False  # whether the picture filter is applied already
        self.projected = 0     # rounds of back-projection applied already
        self.clamped = False   # whether the picture is held to the input's range already
        self.margin = 0        # "picture"/"phases": input pixels of edge extension on every side
        self.level_params = (1.0 / 255.0, 0)


def same_conv(node):
    """A convolution of stride 1 and dilation 1 whose zero padding keeps
    the size (odd square kernel, pads k // 2 on every side)."""
    k = node.kernel.shape[2]
    return (node.op == "conv" and node.kernel.shape[3] == k and k % 2 == 1
            and node.attrs.get("strides", [1, 1]) == [1, 1] and node.attrs.get("dilations", [1, 1]) == [1, 1]
            and "auto_pad" not in node.attrs and node.attrs.get("pads", [0, 0, 0, 0]) == [k // 2] * 4)


def _set_kernel(node, kernel, bias):
    """Gives a same-size convolution a new (odd, square) kernel and bias."""
    k = kernel.shape[2]
    node.kernel = np.ascontiguousarray(kernel, dtype=np.float32)
    node.bias = None if bias is None else np.asarray(bias, dtype=np.float32)
    node.attrs = dict(node.attrs, kernel_shape=[k, k], pads=[k // 2] * 4)


def _trimmed(kernel):
    """The kernel without outer rings that hold only zeros."""
    while kernel.shape[2] > 1 and not (kernel[:, :, [0, -1], :].any() or kernel[:, :, :, [0, -1]].any()):
        kernel = kernel[:, :, 1:-1, 1:-1]
    return kernel


def compose_convs(outer, inner, trim=True):
    """outer applied to the output of inner, as one convolution (both
    same-size, stride 1): kernel taps s of outer and t of inner meet at
    tap s + t; inner's bias passes through outer's taps. The result equals
    the two convolutions one after the other except within outer's radius
    of the input's edge, where inner's output is no longer zero-padded but
    computed from the zero-padded input (see KerasNetwork.emit)."""
    ko, ki = outer.kernel.shape[2], inner.kernel.shape[2]
    a = outer.kernel.astype(np.float64)
    b = inner.kernel.astype(np.float64)
    k = np.zeros((a.shape[0], b.shape[1], ko + ki - 1, ko + ki - 1))
    for sy in range(ko):
        for sx in range(ko):
            k[:, :, sy:sy + ki, sx:sx + ki] += np.einsum("om,mihw->oihw", a[:, :, sy, sx], b)
    bias = outer.bias.astype(np.float64) if outer.bias is not None else np.zeros(a.shape[0])
    if inner.bias is not None:
        bias = bias + a.sum(axis=(2, 3)) @ inner.bias.astype(np.float64)
    _set_kernel(outer, _trimmed(k) if trim else k, bias)
    outer.inputs = list(inner.inputs)


def fold_picture_filter(node, taps):
    """Makes the output convolution `node` give its picture filtered by the
    2-D filter `taps` (odd size, in output pixels, the same for every
    colour): for a phase convolution each output phase then sums taps of
    all four phases, for a convolution at the output size the filter is
    convolved into each kernel. Near the picture's edge the filter reads
    what the convolution computes beyond it: exact where the network runs
    on the picture extended by its edge pixels (see KerasNetwork.emit)."""
    f = np.asarray(taps, dtype=np.float64)
    r = f.shape[0] // 2
    if not same_conv(node):
        raise ConversionError("the picture filter folds only into a same-size convolution")
    k = node.kernel.astype(np.float64)
    b = node.bias.astype(np.float64) if node.bias is not None else np.zeros(k.shape[0])
    if not node.phases:
        out = np.zeros(k.shape[:2] + (k.shape[2] + 2 * r, k.shape[3] + 2 * r))
        for dy in range(2 * r + 1):
            for dx in range(2 * r + 1):
                out[:, :, dy:dy + k.shape[2], dx:dx + k.shape[3]] += f[dy, dx] * k
        _set_kernel(node, _trimmed(out), None if node.bias is None else b * f.sum())
        return
    # Output pixel 2i + a + dy is phase (a + dy) mod 2 at low-resolution
    # row i + (a + dy) // 2 (likewise for columns), so the filter reaches
    # `span` low-resolution pixels further on each side.
    span = (r + 1) // 2
    out = np.zeros(k.shape[:2] + (k.shape[2] + 2 * span, k.shape[3] + 2 * span))
    bias = np.zeros(k.shape[0])
    colours = np.arange(k.shape[0] // 4) * 4
    for a in range(2):
        for bb in range(2):
            rows = colours + 2 * a + bb
            for dy in range(-r, r + 1):
                for dx in range(-r, r + 1):
                    qy, qx = (a + dy) // 2, (bb + dx) // 2
                    src = colours + 2 * ((a + dy) % 2) + (bb + dx) % 2
                    y0, x0 = span + qy, span + qx
                    out[rows, :, y0:y0 + k.shape[2], x0:x0 + k.shape[3]] += f[dy + r, dx + r] * k[src]
                    bias[rows] += f[dy + r, dx + r] * b[src]
    _set_kernel(node, _trimmed(out), None if node.bias is None else bias)


class Unsharp:
    """The unsharp mask y + amount * (y - blur(y)) on the output picture,
    the blur a Gaussian of `sigma` output pixels cut at 3 sigma, the
    picture's edge pixels repeated outward. gain: 1 + amount, the factor
    of the picture in the mask. taps(): the mask as one 2-D filter."""

    def __init__(self, sigma, amount):
        self.sigma = sigma
        self.amount = amount
        self.gain = 1.0 + amount

    def taps(self):
        blur = _gaussian_taps(self.sigma)
        f = -self.amount * np.outer(blur, blur)
        r = len(blur) // 2
        f[r, r] += self.gain
        return f

    def radius(self):
        return len(_gaussian_taps(self.sigma)) // 2

    def apply(self, g, y, hint="unsharp"):
        """For NCHW RGB y already multiplied by the gain: the mask of the
        picture y / gain, i.e. y - amount / gain * blur(y)."""
        taps = _gaussian_taps(self.sigma)
        r = len(taps) // 2
        kh = g.const(hint + "_kh", np.tile(taps.astype(np.float32).reshape(1, 1, 1, -1), (3, 1, 1, 1)))
        kv = g.const(hint + "_kv", np.tile((taps * (-self.amount / self.gain)).astype(np.float32)
                                           .reshape(1, 1, -1, 1), (3, 1, 1, 1)))
        padded = g.op("Pad", [y, g.ints(hint + "_pads", [0, 0, r, r, 0, 0, r, r])], hint=hint + "_pad", mode="edge")
        blur = g.op("Conv", [padded, kh], hint=hint + "_h", group=3, kernel_shape=[1, 2 * r + 1])
        blur = g.op("Conv", [blur, kv], hint=hint + "_v", group=3, kernel_shape=[2 * r + 1, 1])
        return g.op("Add", [y, blur], hint="sharpened")


class _Emitter:
    """Writes the nodes of one network as ONNX operations."""

    def __init__(self, net, nodes, g, quant, probes):
        self.net = net
        self.nodes = nodes
        self.g = g
        self.quant = quant
        self.probes = probes
        self.output = None
        self.canvas = 0   # edge pixels a float network's input is extended by
        self.clamp = None  # the RangeClamp an 8-bit picture is to be held by

    def network_input(self, node, x):
        """The NHWC picture x as the NCHW tensor the network reads, with
        zero channels up to the node's channel count."""
        if self.quant is not None:
            return self.quant.network_input(self.g, x, node)
        x = self.g.op("Transpose", [x], hint="network_input", perm=[0, 3, 1, 2])
        if self.canvas:
            m = self.canvas
            x = self.g.op("Pad", [x, self.g.ints("input_canvas_pads", [0, 0, m, m, 0, 0, m, m])],
                          hint="input_canvas", mode="edge")
        extra = node.channels - 3
        if extra > 0:
            x = self.g.op("Pad", [x, self.g.ints("input_channel_pads", [0, 0, 0, 0, 0, extra, 0, 0])],
                          hint="input_padded")
        return x

    def node(self, node, srcs):
        g = self.g
        if node.op == "conv":
            return self._conv(node, srcs[0])
        if any(isinstance(s, _Parts) for s in srcs):
            raise ConversionError("layer %s reads a split concatenation" % node.name)
        if node.op == "act":
            return _emit_activation(g, node.name, node.activation, srcs[0])
        if node.op == "concat":
            return g.op("Concat", srcs, hint=node.name, axis=1)
        if node.op == "add":
            out = srcs[0]
            for other in srcs[1:]:
                out = g.op("Add", [out, other], hint=node.name)
            return out
        if node.op == "resize":
            scales = g.const(node.name + "_scales",
                             np.array([1, 1] + node.scales, dtype=np.float32))
            if node.mode == "nearest":
                # Keras repeats each pixel: source index = floor(dst / scale).
                return g.op("Resize", [srcs[0], "", scales], hint=node.name, mode="nearest",
                            coordinate_transformation_mode="asymmetric", nearest_mode="floor")
            return g.op("Resize", [srcs[0], "", scales], hint=node.name, mode="linear",
                        coordinate_transformation_mode="half_pixel")
        raise ConversionError("node %s: op %s" % (node.name, node.op))

    def _conv(self, node, x):
        g = self.g
        hint = node.name + ("_phases" if node.phases else "")
        if isinstance(x, _Parts):
            # Sum of one convolution per part of the concatenation.
            y = None
            first = 0
            for i, (part, count) in enumerate(zip(x.names, x.channels)):
                wi = g.const("%s_W%d" % (node.name, i),
                             np.ascontiguousarray(node.kernel[:, first:first + count]))
                conv_in = [part, wi] + ([g.const(node.name + "_B", node.bias)]
                                        if i == 0 and node.bias is not None else [])
                yi = g.op("Conv", conv_in, hint="%s_part%d" % (hint, i), **node.attrs)
                y = yi if y is None else g.op("Add", [y, yi], hint="%s_sum%d" % (hint, i))
                first += count
        elif self.quant is not None and self.quant.int8_conv(node):
            y = self.quant.conv(g, hint, x, node)
        else:
            inputs = [x, g.const(hint + "_W", node.kernel)]
            if node.bias is not None:
                inputs.append(g.const(hint + "_B", node.bias))
            y = g.op("Conv", inputs, hint=hint, **node.attrs)
        y = _emit_activation(g, node.name, node.activation, y)
        if node.name == self.net.output_layer:
            if self.quant is not None and self.quant.int8_conv(node):
                levels, clamped = self.quant.picture_levels(g, y, node, self.clamp)
                self.output = NetworkOutput(levels, "levels")
                self.output.clamped = clamped
            else:
                self.output = NetworkOutput(y, "phases" if node.phases else "picture")
            return y
        if node.phases:
            if self.quant is not None and self.quant.quantizes(node, self):
                # Quantized before DepthToSpace, so that the runtime fuses the
                # pair into its 8-bit convolution (the same values either way).
                y = self.quant.activation(g, y, node.name)
            y = g.op("DepthToSpace", [y], hint=node.name + "_d2s", blocksize=2, mode="CRD")
        return y

    def produced(self, node, y):
        """The tensor later nodes read for node's output y."""
        if isinstance(y, _Parts):
            return y
        if self.probes is not None:
            if node.op in ("conv", "add", "concat", "input") or (node.op == "act" and self._after_conv(node)):
                self.probes.append((node.name, y))
            return y
        if (self.quant is None or node.phases or node.op == "input" or node.name == self.net.output_layer
                or not self.quant.quantizes(node, self)):
            return y
        return self.quant.activation(self.g, y, node.name)

    def _after_conv(self, node):
        return self.nodes[node.inputs[0]].op == "conv"

    def readers(self, name):
        return self.net.readers(name, self.nodes)


def _emit_activation(g, hint, activation, x):
    if activation is None or activation == "Identity":
        return x
    if isinstance(activation, tuple):
        return g.op(activation[0], [x], hint=hint + "_" + activation[0].lower(), alpha=activation[1])
    return g.op(activation, [x], hint=hint + "_" + activation.lower())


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


def _gaussian_taps(sigma):
    r = max(1, int(np.ceil(3.0 * sigma)))
    taps = np.exp(-np.arange(-r, r + 1, dtype=np.float64) ** 2 / (2.0 * sigma * sigma))
    return taps / taps.sum()


class RangeClamp:
    """Holds the picture to the range of the input around each of its
    pixels: output pixel (2i+a, 2j+b) of colour c goes no lower than the
    least and no higher than the largest value of colour c in the 3x3 input
    pixels centred on (i, j), widened by `slack` 8-bit levels (a whole
    number) on both sides. The unsharp mask and the back-projection's
    bicubic taps overshoot on both sides of an edge; held to that range, an
    edge keeps its steepness without the light and dark fringes beside it,
    and a thin line without the beads of halo along it. A window that meets
    the picture's edge holds the pixels inside it (which repeating the edge
    pixels outward would give as well)."""

    RADIUS = 1   # input pixels on each side of the one an output pixel lies in

    def __init__(self, slack):
        if slack != int(slack) or slack < 0:
            raise ValueError("the clamp's slack is a whole number of levels >= 0, not %r" % slack)
        self.slack = int(slack)

    def window(self):
        """The MaxPool attributes of the window."""
        k = 2 * self.RADIUS + 1
        return dict(kernel_shape=[k, k], pads=[self.RADIUS] * 4)

    def extremes(self, g, x):
        """(least, largest): the extremes of the window around each pixel of
        the NCHW float input x: float, the shape of x."""
        largest = g.op("MaxPool", [x], hint="range_largest", **self.window())
        least = g.op("MaxPool", [g.op("Neg", [x], hint="range_negated")], hint="range_least_negated",
                     **self.window())
        return g.op("Neg", [least], hint="range_least"), largest

    def bounds(self, g, x):
        """(lo, hi): the extremes widened by the slack."""
        least, largest = self.extremes(g, x)
        if not self.slack:
            return least, largest
        slack = g.scalar("range_slack", self.slack / 255.0)
        return (g.op("Sub", [least, slack], hint="range_lo"), g.op("Add", [largest, slack], hint="range_hi"))

    def apply(self, g, y, x, h, w):
        """The NCHW float picture y [1, 3, 2h, 2w] held to the range of the
        input x [1, 3, h, w]."""
        for bound, op in zip(self.bounds(g, x), ("Max", "Min")):
            # Each input pixel's bound for the 2x2 output pixels it makes: four
            # equal phases (channel c * 4 + 2a + b) put in place.
            b = g.op("Unsqueeze", [bound, g.ints("range_phase_axis", [2])], hint="range_bound")
            b = g.op("Expand", [b, g.ints("range_phases_5d", [1, 3, 4, h, w])], hint="range_bound_phases")
            b = g.op("Reshape", [b, g.ints("range_phases_shape", [1, 12, h, w])], hint="range_bound_channels")
            b = g.op("DepthToSpace", [b], hint="range_bound_up", blocksize=2, mode="CRD")
            y = g.op(op, [y, b], hint="range_held")
        return y


def build_sr_model(network, width, height, elem_type=FLOAT16, temporal=True,
                   graph_name="lumitra_sr_x2", doc="", sharpen=None, back_projection=0, clamp=None):
    """Returns an onnx.ModelProto that meets the program's model contract.

    network: callable(GraphBuilder, nhwc_name, picture_filter,
             back_projection, clamp) -> a NetworkOutput: input RGB 0..1
             float32 [1, H, W, 3] (its static shape in GraphBuilder.shapes),
             output the picture at [2H, 2W], the picture filter (None or an
             Unsharp) applied to it or, when the output says it is not, its
             gain, as many rounds of the back-projection as the output says,
             and the clamp where the output says so (see KerasNetwork.emit).
    temporal: False ignores lr_prev, hr_prev, params and scene_change (they
              stay in the interface); the output is then the network alone.
    sharpen: None or (sigma, amount): unsharp mask on the network output,
             y + amount * (y - gaussian_blur(y, sigma)), sigma in output pixels.
    back_projection: rounds of y += bicubic_x2(x - area_half(y)) after the
             sharpening (x the input): each pulls the picture's 2x2 means
             toward the input pixels they came from.
    clamp:   None or a RangeClamp: after the back-projection the picture is
             held to the range of the input around each pixel.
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
    g.shapes[cur] = (1, H, W, 3)
    picture_filter = Unsharp(*sharpen) if sharpen and sharpen[1] else None
    out = network(g, cur, picture_filter, back_projection, clamp)
    rounds = back_projection - out.projected
    nchw = []

    def cur_nchw():
        if not nchw:
            nchw.append(g.op("Transpose", [cur], hint="lr_nchw", perm=[0, 3, 1, 2]))
        return nchw[0]

    zero = g.scalar("zero", 0.0)
    one = g.scalar("one", 1.0)
    y = None  # the NCHW float picture still to be back-projected and clipped
    if out.layout == "levels":
        levels = g.op("Reshape", [out.name, g.ints("picture_shape", [1, H2, W2, 3])], hint="picture_levels")
        level = g.scalar("level", float(out.level_params[0]))
        level_zp = g.const("level_zp", np.array(out.level_params[1], dtype=np.uint8))
        # Made where it is read (in each branch of the blend): the float
        # picture costs a pass over it, and a still image needs it only once.
        net = lambda: g.op("DequantizeLinear", [levels, level, level_zp], hint="net")  # noqa: E731
        if rounds or (clamp is not None and not out.clamped):
            # The rest at the output size, in float, on the picture before
            # its clip (level_params reach beyond 0..1 for the rounds).
            y = g.op("Transpose", [net()], hint="levels_nchw", perm=[0, 3, 1, 2])
    else:
        y = out.name
        if out.layout == "phases":
            y = g.op("DepthToSpace", [y], hint="sr_picture", blocksize=2, mode="CRD")
        if picture_filter is not None and not out.filtered:
            y = picture_filter.apply(g, y)
        if out.margin:
            m = 2 * out.margin
            y = g.op("Slice", [y, g.ints("picture_start", [m, m]), g.ints("picture_end", [m + H2, m + W2]),
                               g.ints("picture_axes", [2, 3])], hint="picture_cut")
    if y is not None:
        for i in range(rounds):
            y = _back_project(g, y, cur_nchw(), i)
        if clamp is not None and not out.clamped:
            y = clamp.apply(g, y, cur_nchw(), H, W)
        y = g.op("Transpose", [y], hint="sr_nhwc", perm=[0, 2, 3, 1])
        clipped = g.op("Clip", [y, zero, one], hint="net")
        net = lambda: clipped  # noqa: E731

    if temporal:
        _temporal_blend(g, net, cur, cur_nchw(), elem_type, W, H, W2, H2, zero, one)
    else:
        _from_float(g, net(), elem_type, "sr")

    graph = helper.make_graph(g.nodes, graph_name, inputs, outputs, initializer=g.initializers)
    return finish_model(graph, doc)


# Taps of the x2 bicubic upscale (a = -0.75, half-pixel centres, as the
# program's inference step computes hr_prev for a first frame) for output
# pixel 2i: input pixels i-2 .. i+1.
_CUBIC_EVEN_TAPS = np.array([-0.03515625, 0.26171875, 0.87890625, -0.10546875])
# The same over input pixels i-2 .. i+2 (edge pixels repeated): output pixel
# 2i, then 2i+1 (its taps mirrored).
_CUBIC_PHASE_TAPS = np.array([np.append(_CUBIC_EVEN_TAPS, 0.0), np.append(0.0, _CUBIC_EVEN_TAPS[::-1])])


def back_projection_kernels(colours=3):
    """One round of the back-projection on the four phases of a picture
    (channel c * 4 + 2a + b for pixel (2i+a, 2j+b) of colour c, as a phase
    convolution gives them) at the input size: y' = P * y + B * x, x the
    input, * a convolution (5x5, the same size, edge taken care of by the
    caller). P = I - B M, M the 2x2 means (the mean of the four phases of a
    colour), B the bicubic x2 (_back_project). Returns (P [4C, 4C, 5, 5],
    B [4C, C, 5, 5])."""
    b = np.zeros((4 * colours, colours, 5, 5))
    for c in range(colours):
        for a in range(2):
            for bb in range(2):
                b[c * 4 + 2 * a + bb, c] = np.outer(_CUBIC_PHASE_TAPS[a], _CUBIC_PHASE_TAPS[bb])
    means = np.repeat(np.eye(colours), 4, axis=1) / 4.0        # [C, 4C]
    p = -np.einsum("ochw,ci->oihw", b, means)
    p[:, :, 2, 2] += np.eye(4 * colours)
    return p, b


def _back_project(g, y, x, i):
    """y + bicubic x2 of (x - the 2x2 means of y), all NCHW [1, 3, ...]. The
    upscale is one convolution at the input size with four output phases
    per colour and a DepthToSpace, not a Resize at the output size (which
    the runtime runs on one core)."""
    means = g.op("AveragePool", [y], hint="bp%d_means" % i, kernel_shape=[2, 2], strides=[2, 2])
    miss = g.op("Sub", [x, means], hint="bp%d_miss" % i)
    miss = g.op("Pad", [miss, g.ints("bp%d_pads" % i, [0, 0, 2, 2, 0, 0, 2, 2])], hint="bp%d_padded" % i,
                mode="edge")
    # Output channel c * 4 + 2a + b: colour c at pixel (2r+a, 2s+b) (DepthToSpace "CRD").
    bicubic = back_projection_kernels(3)[1]
    kernel = bicubic[np.arange(12), np.arange(12) // 4][:, None].astype(np.float32)
    phases = g.op("Conv", [miss, g.const("bp%d_taps" % i, kernel)], hint="bp%d_phases" % i, group=3,
                  kernel_shape=[5, 5])
    up = g.op("DepthToSpace", [phases], hint="bp%d_up" % i, blocksize=2, mode="CRD")
    return g.op("Add", [y, up], hint="bp%d" % i)


def finish_model(graph, doc):
    """A checked model of the graph, with the project's opset and producer."""
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              ir_version=IR_VERSION)
    model.producer_name = "lumitra-tools"
    model.doc_string = doc
    onnx.checker.check_model(model)
    macs = conv_multiply_adds(model)
    if macs:
        helper.set_model_props(model, {"multiply_adds": str(macs)})
    return model


def conv_multiply_adds(model, per_node=False):
    """The multiply-adds one run of the model's convolutions takes, zero
    weights included (what the runtime computes): per Conv, output pixels x
    output channels x input channels per group x kernel taps. per_node:
    {Conv node name: its multiply-adds} instead of the sum."""
    inferred = onnx.shape_inference.infer_shapes(model)
    shapes = {i.name: list(i.dims) for i in inferred.graph.initializer}
    for v in list(inferred.graph.value_info) + list(inferred.graph.input) + list(inferred.graph.output):
        dims = v.type.tensor_type.shape.dim
        if all(d.HasField("dim_value") for d in dims):
            shapes[v.name] = [d.dim_value for d in dims]
    macs = {}
    for node in inferred.graph.node:
        if node.op_type != "Conv":
            continue
        w, y = shapes.get(node.input[1]), shapes.get(node.output[0])
        if w is None or y is None:
            return {} if per_node else 0
        macs[node.name] = int(np.prod(y, dtype=np.int64)) * int(np.prod(w[1:], dtype=np.int64))
    return macs if per_node else sum(macs.values())


def _soft_mask(g, d, hint, zero, top):
    """d: differences in 0..1 units. `top` (a scalar tensor >= 0) up to
    CHANGE_FULL_LEVELS, 0 from CHANGE_NONE_LEVELS on (8-bit levels), linear
    between: clip((T1 - d) * gain, 0, 1) * top, computed as
    clip(T1 * gain * top - d * gain * top, 0, top) (one pass less over d)."""
    gain = g.op("Mul", [g.scalar(hint + "_gain", 255.0 / (CHANGE_NONE_LEVELS - CHANGE_FULL_LEVELS)), top],
                hint=hint + "_gain_top")
    t_none = g.op("Mul", [g.scalar(hint + "_t_none", CHANGE_NONE_LEVELS / 255.0), gain],
                  hint=hint + "_t_none_gain")
    m = g.op("Sub", [t_none, g.op("Mul", [d, gain], hint=hint + "_scaled")], hint=hint + "_lin")
    return g.op("Clip", [m, zero, top], hint=hint + "_mask")


def _temporal_blend(g, net, cur, cur_nchw, elem_type, W, H, W2, H2, zero, one):
    """Writes output "sr": the picture net() blended toward hr_prev (see the
    module text). When the gate is 0 (a still image or first frame, a scene
    cut, strength 0) the output is the picture itself, and the blend, all
    of whose work is at the output size, is not run at all (an If). Its
    passes at the output size read the pictures as rows of 3 values with
    the per-pixel masks as columns of one, so that each is one stretch of
    memory for the runtime."""
    prev = _to_float(g, "lr_prev", elem_type)                      # NHWC [1,H,W,3]
    k255 = g.scalar("levels", 255.0)
    pixels = H2 * W2

    # Motion between the two low-resolution frames, per pixel and overall.
    diff = g.op("Abs", [g.op("Sub", [cur, prev], hint="frame_delta")], hint="frame_absdiff")
    mad = g.op("ReduceMean", [diff], hint="frame_mad", keepdims=0)               # scalar
    mad = g.op("Mul", [mad, k255], hint="frame_mad_levels")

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
    # Every FRESH_STEP-th row and column of the inner part is plenty to tell
    # the two apart and keeps the check cheap.
    b = FRESH_BORDER if (H2 > 4 * FRESH_BORDER and W2 > 4 * FRESH_BORDER) else 0
    step = FRESH_STEP if b else 2
    starts = g.ints("inner_start", [b, b])
    ends = g.ints("inner_end", [H2 - b, W2 - b])
    axes = g.ints("inner_axes", [1, 2])
    steps = g.ints("inner_steps", [step, step])
    inner_h = _to_float(g, g.op("Slice", ["hr_prev", starts, ends, axes, steps], hint="hr_inner"), elem_type)
    if b:
        # Output pixel 2i of the upscale is a 4-tap sum of input pixels
        # i-2 .. i+1 (no clamping at the edges reaches the inner part), so
        # the inner pixels checked are a 4x4 convolution of the frame with
        # stride FRESH_STEP / 2.
        taps = np.outer(_CUBIC_EVEN_TAPS, _CUBIC_EVEN_TAPS).astype(np.float32)
        stride = step // 2
        cubic = g.op("Conv", [cur_nchw, g.const("cubic_even_taps", np.tile(taps[None, None], (3, 1, 1, 1)))],
                     hint="cur_cubic_even", group=3, kernel_shape=[4, 4], strides=[stride, stride])
        rows, cols = len(range(b, H2 - b, step)), len(range(b, W2 - b, step))
        cubic = g.op("Slice", [cubic, g.ints("cubic_start", [0, 0]), g.ints("cubic_end", [rows, cols]),
                               g.ints("cubic_axes", [2, 3])], hint="cubic_inner_nchw")
        inner_c = g.op("Transpose", [cubic], hint="cubic_inner", perm=[0, 2, 3, 1])
    else:
        cubic = g.op("Resize", [cur_nchw, "",
                                g.const("cubic_scales", np.array([1, 1, 2, 2], dtype=np.float32))],
                     hint="cur_cubic", mode="cubic", cubic_coeff_a=-0.75, exclude_outside=0,
                     coordinate_transformation_mode="half_pixel")
        cubic = g.op("Transpose", [cubic], hint="cur_cubic_nhwc", perm=[0, 2, 3, 1])
        inner_c = g.op("Slice", [cubic, starts, ends, axes, steps], hint="cubic_inner")
    detail = g.op("Abs", [g.op("Sub", [inner_h, inner_c], hint="hr_vs_cubic")], hint="hr_vs_cubic_abs")
    detail = g.op("ReduceMax", [detail], hint="hr_detail", keepdims=0)
    detail = g.op("Mul", [detail, k255], hint="hr_detail_levels")
    has_history = g.op("Cast", [g.op("Greater", [detail, g.scalar("t_fresh", FRESH_STATE_LEVELS)],
                                     hint="has_history_b")], hint="has_history", to=FLOAT)

    gate = g.op("Mul", [g.op("Mul", [same_scene, has_history], hint="gates"), strength],
                hint="gate_strength")
    blend = g.op("Greater", [gate, zero], hint="blend_wanted")
    result = helper.make_tensor_value_info

    with g.branch() as blended_nodes:
        # The masks, each already multiplied by the gate (0 where no blend is
        # wanted): motion at the input size, dilated by a 3x3 maximum so the
        # edges of moving things count as moved, then upsampled; fit at the
        # output size.
        motion = g.op("ReduceMax", [diff], hint="motion", axes=[3], keepdims=1)  # [1,H,W,1]
        motion = g.op("Reshape", [motion, g.ints("mask_shape", [1, 1, H, W])], hint="motion_nchw")
        motion = g.op("MaxPool", [motion], hint="motion_dilated", kernel_shape=[3, 3],
                      pads=[1, 1, 1, 1], strides=[1, 1])
        m_motion = _soft_mask(g, motion, "motion", zero, gate)
        m_motion = g.op("Resize", [m_motion, "", g.const("mask_scales",
                                                         np.array([1, 1, 2, 2], dtype=np.float32))],
                        hint="motion_mask_hr", mode="linear", coordinate_transformation_mode="half_pixel")
        m_motion = g.op("Reshape", [m_motion, g.ints("mask_hr_shape", [pixels])], hint="motion_mask_flat")
        rows3 = g.ints("rows_of_3", [pixels, 3])
        picture = g.op("Reshape", [net(), rows3], hint="net_rows")
        hprev = g.op("Reshape", [_to_float(g, "hr_prev", elem_type), rows3], hint="hr_prev_rows")
        # Does the previous result still fit what the network sees now?
        towards = g.op("Sub", [hprev, picture], hint="towards_prev")
        misfit = g.op("Abs", [towards], hint="hr_misfit_abs")
        misfit = g.op("ReduceMax", [misfit], hint="hr_misfit", axes=[1], keepdims=0)  # [pixels]
        m_fit = _soft_mask(g, misfit, "fit", zero, gate)
        w = g.op("Min", [m_motion, m_fit], hint="blend_weight")
        # The weight of each pixel for its three values: a product with a
        # row of ones, which the runtime does in one pass (a broadcast along
        # the last axis would go pixel by pixel).
        w = g.op("MatMul", [g.op("Reshape", [w, g.ints("weight_column", [pixels, 1])], hint="blend_weight_column"),
                            g.const("weight_to_rgb", np.ones((1, 3), dtype=np.float32))], hint="blend_weight_rgb")
        blended = g.op("Add", [picture, g.op("Mul", [w, towards], hint="blend_delta")], hint="blended")
        blended = g.op("Reshape", [blended, g.ints("sr_shape", [1, H2, W2, 3])], hint="blended_picture")
        blended = _from_float(g, blended, elem_type, g.name("sr_blended"))
    with g.branch() as plain_nodes:
        plain = _from_float(g, net(), elem_type, g.name("sr_plain"))
    shape = [1, H2, W2, 3]
    g.nodes.append(helper.make_node(
        "If", [blend], ["sr"], name="sr",
        then_branch=helper.make_graph(blended_nodes, "blend", [], [result(blended, elem_type, shape)]),
        else_branch=helper.make_graph(plain_nodes, "no_blend", [], [result(plain, elem_type, shape)])))


def save(model, path):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)
