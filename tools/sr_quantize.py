"""8-bit arithmetic for Lumitra's networks.

* `calibration_model` wraps a network for lumitra_calibrate: input "lr"
  [1, height, width, 3] RGB 0..1 (free size), and one float32 output per
  tensor that the 8-bit graph quantizes, named after its node.
* `read_calibration` reads what lumitra_calibrate measured: per tensor and
  channel the range and a histogram of the values.
* `Int8` is the plan `KerasNetwork.emit` follows for an 8-bit graph, in the
  form ONNX Runtime's CPU provider fuses into integer kernels:
    activations  uint8, one scale and zero point per tensor (the zero point
                 puts 0.0 exactly on a step, so zero padding stays exact):
                 QuantizeLinear -> DequantizeLinear after each producer.
                 The range is the one whose 8-bit steps give the least mean
                 squared error over the calibration values (rounding inside
                 the range, clipping outside it, weighted more)
    weights      int8, symmetric, one scale per output channel
                 (DequantizeLinear on axis 0); at most +-WEIGHT_LEVELS, so
                 that two products of a uint8 and a weight never exceed the
                 16-bit sums of processors without VNNI (255 * 64 * 2 <
                 32767): those compute the same results, only slower
    biases       int32 at the scale input scale x weight scale
  Before quantizing, the plan evens out the channels of each tensor (see
  Int8._equalize), lets concatenations share one scale (_match_concats) and
  pads channel counts for the runtime's fast kernels (_pad_channels); all
  three keep the float arithmetic. Convolutions named in keep_float stay
  float32 (reading the dequantized values of their 8-bit input).
"""

import collections
import json

import numpy as np
from onnx import TensorProto, helper

import sr_model_graph as srg

WEIGHT_LEVELS = 64
QMAX = 255
# How far the channels of a tensor are evened out: each channel's scale is
# (largest channel magnitude / its magnitude) ** EQUALIZE.
EQUALIZE = 0.7
# A channel's magnitude: this quantile of its absolute values.
MAGNITUDE_QUANTILE = 0.999
# In choosing a range, a value clipped counts this many times its squared
# error. The photos seldom reach the far tails that graphics do (saturated
# colour edges, text): clipping those shifts colours, where rounding inside
# a slightly wider range only adds a little noise.
CLIP_WEIGHT = 16.0


def calibration_model(network, doc=""):
    """The network with an output per quantized tensor (see module text).

    network: callable(GraphBuilder, nchw_name, probes) that emits the
             network on RGB 0..1 and appends (tensor name, tensor) pairs to
             probes."""
    g = srg.GraphBuilder()
    g._names.add("lr")
    x = g.op("Transpose", ["lr"], hint="lr_nchw", perm=[0, 3, 1, 2])
    probes = []
    network(g, x, probes)
    outputs = []
    for layer, tensor in probes:
        name = "range/" + layer
        g.nodes.append(helper.make_node("Identity", [tensor], [name], name=name))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, None, None, None]))
    inputs = [helper.make_tensor_value_info("lr", TensorProto.FLOAT, [1, "height", "width", 3])]
    graph = helper.make_graph(g.nodes, "calibration", inputs, outputs, initializer=g.initializers)
    return srg.finish_model(graph, doc)


class _Channel:
    def __init__(self, lo, hi, counts):
        self.lo, self.hi = float(lo), float(hi)
        self.counts = np.asarray(counts, dtype=np.float64)
        edges = np.linspace(self.lo, self.hi, len(self.counts) + 1)
        self.centres = 0.5 * (edges[:-1] + edges[1:])

    def mean(self):
        total = self.counts.sum()
        return float((self.counts * self.centres).sum() / total) if total else 0.0

    def quantization_error(self, scale, zp, k):
        """Mean of q(k x) - k x over the channel's values x, q the 8-bit
        steps of (scale, zp): what rounding and clipping add on average."""
        total = self.counts.sum()
        if total == 0:
            return 0.0
        y = self.centres * k
        q = (np.clip(np.round(y / scale) + zp, 0, QMAX) - zp) * scale
        return float((self.counts * (q - y)).sum() / total)

    def magnitude(self):
        """MAGNITUDE_QUANTILE of the absolute values."""
        if self.counts.sum() == 0:
            return 0.0
        order = np.argsort(np.abs(self.centres))
        cdf = np.cumsum(self.counts[order]) / self.counts.sum()
        i = min(int(np.searchsorted(cdf, MAGNITUDE_QUANTILE)), len(order) - 1)
        return float(np.abs(self.centres[order][i]))


def read_calibration(path):
    """{tensor name: [_Channel]} from lumitra_calibrate's output."""
    with open(path, "r", encoding="utf-8") as f:
        doc = json.load(f)
    out = {}
    for name, channels in doc["tensors"].items():
        name = name[len("range/"):] if name.startswith("range/") else name
        out[name] = [_Channel(c["min"], c["max"], c["histogram"] or [0]) for c in channels]
    return out


def _tensor_range(channels, scales):
    """The least-error 8-bit range of the channels' values, channel c
    multiplied by scales[c]."""
    lo = min(min(c.lo * s, c.hi * s) for c, s in zip(channels, scales))
    hi = max(max(c.lo * s, c.hi * s) for c, s in zip(channels, scales))
    if hi <= lo:
        return min(lo, 0.0), max(hi, 0.0) + 1e-6
    bins = 4096
    counts = np.zeros(bins)
    for c, s in zip(channels, scales):
        i = np.clip(((c.centres * s - lo) / (hi - lo) * bins).astype(np.int64), 0, bins - 1)
        np.add.at(counts, i, c.counts)
    edges = np.linspace(lo, hi, bins + 1)
    return _best_range(0.5 * (edges[:-1] + edges[1:]), counts, nonnegative=lo >= 0.0)


def _best_range(centres, counts, nonnegative):
    """(lo, hi) around 0 minimising sum counts * squared 8-bit error, the
    error of clipped values weighted by CLIP_WEIGHT."""
    total = counts.sum()
    if total == 0:
        return 0.0, 1.0
    cdf = np.cumsum(counts) / total
    # Candidate ends: the values at a ladder of tail fractions.
    tails = np.concatenate([[0.0], np.geomspace(1e-9, 0.05, 160)])
    hi_c = np.unique(np.maximum(np.interp(1.0 - tails, cdf, centres), 0.0))
    lo_c = np.array([0.0]) if nonnegative else np.unique(np.minimum(np.interp(tails, cdf, centres), 0.0))
    # Prefix sums for the clipping error below lo and above hi.
    c, cv, cvv = np.cumsum(counts), np.cumsum(counts * centres), np.cumsum(counts * centres * centres)

    def before(a, i):
        return np.where(i > 0, a[np.maximum(i - 1, 0)], 0.0)

    def below(t):  # sum over v < t of counts * (t - v)^2
        i = np.searchsorted(centres, t)
        n, s1, s2 = before(c, i), before(cv, i), before(cvv, i)
        return n * t * t - 2 * t * s1 + s2, n

    def above(t):  # sum over v > t of counts * (v - t)^2
        i = np.searchsorted(centres, t, side="right")
        n, s1, s2 = c[-1] - before(c, i), cv[-1] - before(cv, i), cvv[-1] - before(cvv, i)
        return s2 - 2 * t * s1 + n * t * t, n

    e_lo, n_lo = below(lo_c)
    e_hi, n_hi = above(hi_c)
    step = np.maximum(hi_c[None, :] - lo_c[:, None], 1e-12) / QMAX
    inside = total - n_lo[:, None] - n_hi[None, :]
    err = CLIP_WEIGHT * (e_lo[:, None] + e_hi[None, :]) + inside * step * step / 12.0
    i, j = np.unravel_index(np.argmin(err), err.shape)
    lo_v, hi_v = float(lo_c[i]), float(hi_c[j])
    return lo_v, max(hi_v, lo_v + 1e-6)


def activation_params(lo, hi):
    """(scale, zero point) of uint8 values covering lo..hi, 0.0 on a step."""
    lo, hi = min(lo, 0.0), max(hi, 0.0)
    scale = max(hi - lo, 1e-8) / QMAX
    zp = int(np.clip(np.round(-lo / scale), 0, QMAX))
    return np.float32(scale), zp


def quantize_weights(oihw, levels=WEIGHT_LEVELS):
    """int8 weights and float32 scales, one per output channel (axis 0).

    Each kernel's taps (one output and one input channel) are rounded so
    that their sum stays as close to the float sum as whole steps allow: the
    taps whose fractions are largest round up, as many as the rounded sum
    needs. The kernel's response to an even picture is then right to half a
    step; plain rounding lets the taps' errors add up, and on smooth
    pictures that error is a visible offset."""
    flat = oihw.reshape(oihw.shape[0], -1)
    scale = np.abs(flat).max(axis=1) / levels
    scale = np.where(scale > 0, scale, 1.0).astype(np.float32)
    r = (oihw / scale.reshape(-1, 1, 1, 1)).reshape(oihw.shape[0], oihw.shape[1], -1)
    low = np.floor(r)
    ups = np.round(r.sum(axis=2) - low.sum(axis=2)).astype(np.int64)  # taps to round up
    rank = np.argsort(np.argsort(low - r, axis=2, kind="stable"), axis=2, kind="stable")
    q = low + (rank < ups[:, :, None])
    return np.clip(q, -levels, levels).reshape(oihw.shape).astype(np.int8), scale


class Int8:
    """The plan of an 8-bit graph (see module text)."""

    def __init__(self, calibration, keep_float=(), weight_levels=WEIGHT_LEVELS, equalize=EQUALIZE):
        self.calibration = calibration
        self.keep_float = set(keep_float)
        self.weight_levels = weight_levels
        self.equalize = equalize
        self.output = None
        self.ranges = {}
        self.channel_scales = {}  # tensor -> scale of each channel (see _equalize)
        self.layouts = {}         # tensor -> channel layout (see _pad_channels)
        self._params = {}         # dequantized tensor -> (scale, zero point, tensor)

    # -- which tensors and convolutions are 8-bit

    def int8_conv(self, node):
        """The network's last convolution makes the picture itself and stays
        float, as do those named in keep_float."""
        return node.op == "conv" and node.conv_name not in self.keep_float and node.name != self.output

    def quantizes(self, node, emitter):
        """Whether node's output is kept as 8-bit values."""
        if self.int8_conv(node):
            return True
        if node.op in ("add", "concat"):
            return True
        if node.op == "act" and self.int8_conv(emitter.nodes[node.inputs[0]]):
            return True
        # A float result is quantized where an 8-bit convolution reads it.
        return any(self.int8_conv(r) for r in emitter.readers(node.name))

    # -- rewrites of the 8-bit graph

    def prepare(self, net, nodes):
        """The network's nodes (a copy it may change) as the 8-bit graph
        computes them, and the ranges of its tensors."""
        self.output = net.output_layer
        self.channel_scales = self._equalize(net, nodes)
        for name, channels in self.calibration.items():
            if name in nodes:
                self.channel_scales.setdefault(name, np.ones(len(channels)))
                self.ranges[name] = _tensor_range(channels, self.channel_scales[name])
        # The network reads RGB 0..1 (see build_sr_model): steps of exactly
        # one level keep an 8-bit source's values exact.
        self.ranges[net.input_layer] = (0.0, 1.0)
        self._match_concats(net, nodes)
        _pad_channels(net, nodes, self)
        return nodes

    def _equalize(self, net, nodes):
        """Evens out the channels of the tensors between 8-bit convolutions.

        One 8-bit scale serves a whole tensor, so a channel of small values
        gets few steps. Multiplying channel c of a convolution's output by
        s > 0 (its filter and bias) and the weights that read channel c by
        1/s gives the same float result (ReLU commutes with it), with the
        channel spread over more steps. Tensors joined by an Add share their
        channel scales. A group is left alone when anything but a
        convolution makes one of its tensors or reads it (directly or
        through a concatenation read by convolutions only).
        Returns {tensor: [scale per channel]}, tensors read through a
        concatenation included in the concatenation's list."""
        groups = _add_groups(nodes)
        scales = {}
        for members in groups:
            if not all(self._scalable(net, nodes, m) for m in members):
                continue
            mags = np.zeros(nodes[members[0]].channels)
            for m in members:
                if m not in self.calibration:
                    break
                mags = np.maximum(mags, [c.magnitude() for c in self.calibration[m]])
            else:
                if mags.max() <= 0:
                    continue
                s = (mags.max() / np.maximum(mags, mags.max() * 1e-3)) ** self.equalize
                for m in members:
                    node = nodes[m]
                    if node.op == "conv":
                        node.kernel = node.kernel * s.astype(np.float32)[:, None, None, None]
                        node.bias = node.bias * s.astype(np.float32) if node.bias is not None else None
                    scales[m] = s
                    for r, first in _conv_readers(net, nodes, m):
                        r.kernel = r.kernel.copy()
                        r.kernel[:, first:first + len(s)] /= s.astype(np.float32)[None, :, None, None]
        for node in nodes.values():
            if node.op == "concat" and any(p in scales for p in node.inputs):
                scales[node.name] = np.concatenate([scales.get(p, np.ones(nodes[p].channels))
                                                    for p in node.inputs])
        return scales

    def _scalable(self, net, nodes, name):
        node = nodes[name]
        if name == net.output_layer or node.op not in ("conv", "add"):
            return False
        if node.op == "conv" and (node.phases or node.activation not in (None, "Relu")):
            return False
        for r in net.readers(name, nodes):
            if r.op == "add":
                continue
            if r.op == "concat":
                if not all(rr.op == "conv" for rr in net.readers(r.name, nodes)):
                    return False
            elif r.op != "conv":
                return False
        return True

    def _match_concats(self, net, nodes):
        """Concatenations take one scale for all their parts. A part that is
        the output of a positively homogeneous convolution (linear or ReLU)
        read by the concatenation alone is scaled to the range of the other
        parts: its kernel and bias by a, the readers' weights for its
        channels by 1/a (the same result in float). Then every part is
        quantized with the concatenation's own scale, so joining them moves
        no value to another step. (A ReLU part keeps its zero point at 0, so
        that the runtime fuses the ReLU into the convolution; the
        concatenation shifts its values by whole steps.)"""
        for cat in nodes.values():
            if cat.op != "concat":
                continue
            readers = net.readers(cat.name, nodes)
            scalable = [p for p in cat.inputs
                        if self.int8_conv(nodes[p]) and nodes[p].activation in (None, "Relu")
                        and [r.name for r in net.readers(p, nodes)] == [cat.name]]
            fixed = [p for p in cat.inputs if p not in scalable]
            if not fixed or not all(r.op == "conv" for r in readers):
                continue
            hi = max(self.ranges[p][1] for p in fixed)
            first = 0
            for p in cat.inputs:
                n = nodes[p]
                if p in scalable and self.ranges[p][1] > 0:
                    a = hi / self.ranges[p][1]
                    n.kernel = n.kernel * np.float32(a)
                    n.bias = n.bias * np.float32(a) if n.bias is not None else None
                    self.ranges[p] = (self.ranges[p][0] * a, self.ranges[p][1] * a)
                    for t, lo_c in ((p, 0), (cat.name, first)):
                        if t in self.channel_scales:
                            self.channel_scales[t] = self.channel_scales[t].copy()
                            self.channel_scales[t][lo_c:lo_c + n.channels] *= a
                    for r in readers:
                        r.kernel = r.kernel.copy()
                        r.kernel[:, first:first + n.channels] /= np.float32(a)
                first += n.channels
            lo = min(self.ranges[p][0] for p in cat.inputs)
            self.ranges[cat.name] = (lo, hi)
            for p in scalable:
                self.ranges[p] = (0.0, hi - lo) if nodes[p].activation == "Relu" else (lo, hi)

    # -- emission

    def activation(self, g, y, layer):
        """Q/DQ of tensor y with the range of `layer`; returns the
        dequantized tensor."""
        if layer not in self.ranges:
            raise srg.ConversionError("no calibrated range for %s" % layer)
        scale, zp = activation_params(*self.ranges[layer])
        s = g.const(layer + "_act_scale", np.array(scale, dtype=np.float32))
        z = g.const(layer + "_act_zp", np.array(zp, dtype=np.uint8))
        q = g.op("QuantizeLinear", [y, s, z], hint=layer + "_q")
        dq = g.op("DequantizeLinear", [q, s, z], hint=layer + "_dq")
        self._params[dq] = (float(scale), zp, layer)
        return dq

    def conv(self, g, hint, x, oihw, bias, attrs):
        """An 8-bit convolution of the dequantized tensor x; returns its
        float output (to be quantized by the caller)."""
        if x not in self._params:
            raise srg.ConversionError("convolution %s reads a tensor that is not quantized" % hint)
        x_scale, x_zp, x_name = self._params[x]
        wq, w_scale = quantize_weights(oihw, self.weight_levels)
        bias = self._corrected_bias(oihw, bias, wq * w_scale.reshape(-1, 1, 1, 1), x_name, x_scale, x_zp)
        inputs = [x, _dequantized_constant(g, hint + "_W", wq, w_scale)]
        if bias is not None:
            b_scale = (np.float64(x_scale) * w_scale.astype(np.float64)).astype(np.float32)
            bq = np.round(bias.astype(np.float64) / b_scale).astype(np.int32)
            inputs.append(_dequantized_constant(g, hint + "_B", bq, b_scale))
        return g.op("Conv", inputs, hint=hint, **attrs)

    def _corrected_bias(self, w, bias, wq, x_name, x_scale, x_zp):
        """The bias less the mean error 8-bit arithmetic adds to the output
        over the calibration values: (Wq - W) E[x] + Wq E[q(x) - x], per
        output channel (bias correction)."""
        if x_name not in self.calibration or x_name not in self.layouts:
            return bias
        channels = self.calibration[x_name]
        k = self.channel_scales.get(x_name, np.ones(len(channels)))
        layout = self.layouts[x_name]
        mean = np.zeros(len(layout))
        err = np.zeros(len(layout))
        for physical, logical in enumerate(layout):
            if logical >= 0:
                mean[physical] = channels[logical].mean() * k[logical]
                err[physical] = channels[logical].quantization_error(x_scale, x_zp, k[logical])
        taps_w = w.astype(np.float64).sum(axis=(2, 3))
        taps_wq = wq.astype(np.float64).sum(axis=(2, 3))
        shift = (taps_wq - taps_w) @ mean + taps_wq @ err
        base = bias.astype(np.float64) if bias is not None else np.zeros(w.shape[0])
        return (base - shift).astype(np.float32)


def _dequantized_constant(g, name, q, scale):
    """DequantizeLinear of the constant integers q with one scale per output
    channel (axis 0) and zero points 0; the constants are named name + "q",
    "scale" and "zp"."""
    return g.op("DequantizeLinear", [g.const(name + "q", q), g.const(name + "scale", scale),
                                     g.const(name + "zp", np.zeros(len(scale), dtype=q.dtype))],
                hint=name, axis=0)


def _add_groups(nodes):
    """Tensors joined by Adds, as lists (every tensor in one list)."""
    parent = {n: n for n in nodes}

    def root(n):
        while parent[n] != n:
            n = parent[n]
        return n

    for node in nodes.values():
        if node.op == "add":
            for i in node.inputs:
                parent[root(i)] = root(node.name)
    groups = collections.OrderedDict()
    for n in nodes:
        groups.setdefault(root(n), []).append(n)
    return list(groups.values())


def _conv_readers(net, nodes, name):
    """(convolution, first input channel) for every convolution that reads
    tensor `name`, directly or through a concatenation."""
    out = []
    for r in net.readers(name, nodes):
        if r.op == "conv":
            out.append((r, 0))
        elif r.op == "concat":
            first = sum(nodes[p].channels for p in r.inputs[:r.inputs.index(name)])
            out += [(rr, first) for rr in net.readers(r.name, nodes) if rr.op == "conv"]
    return out


def _pad_channels(net, nodes, plan):
    """The runtime's fast 8-bit convolution wants input and output channel
    counts that are multiples of 4, and at least 16 outputs; other counts
    take a general path many times slower. So the network input gets zero
    channels, an 8-bit convolution with too few filters gets filters of
    zeros, and whatever reads such a tensor gets zero weights for them.
    layout[name]: the channel each tensor channel holds, or -1 (zeros)."""
    layout = {}
    for node in nodes.values():
        if node.op == "input":
            layout[node.name] = list(range(node.channels)) + [-1] * (-node.channels % 4)
        elif node.op == "concat":
            layout[node.name] = []
            first = 0
            for p in node.inputs:
                layout[node.name] += [c + first if c >= 0 else -1 for c in layout[p]]
                first += len([c for c in layout[p] if c >= 0])
        elif node.op == "conv":
            src = layout[node.inputs[0]]
            kernel = np.zeros((node.kernel.shape[0], len(src)) + node.kernel.shape[2:], np.float32)
            for physical, logical in enumerate(src):
                if logical >= 0:
                    kernel[:, physical] = node.kernel[:, logical]
            node.kernel = kernel
            filters = node.kernel.shape[0]
            wanted = max(16, -(-filters // 4) * 4)
            if plan.int8_conv(node) and not node.phases and wanted != filters:
                extra = wanted - filters
                node.kernel = np.concatenate([node.kernel, np.zeros((extra,) + kernel.shape[1:], np.float32)])
                node.bias = np.concatenate([node.bias if node.bias is not None
                                            else np.zeros(filters, np.float32), np.zeros(extra, np.float32)])
            layout[node.name] = list(range(filters)) + [-1] * (node.kernel.shape[0] - filters)
        else:
            layouts = [layout[p] for p in node.inputs]
            if any(lay != layouts[0] for lay in layouts):
                raise srg.ConversionError("%s joins tensors of different channel layouts" % node.name)
            layout[node.name] = layouts[0]
        node.channels = len(layout[node.name])
    plan.layouts = layout
