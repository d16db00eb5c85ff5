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
  The network's last convolution gives the picture's own 8-bit levels,
  with the picture filter (the unsharp mask) and the linear convolutions
  before it multiplied in (_Picture), and the picture leaves the network
  as uint8. The back-projection after the filter (y' = (I - B M) y + B x,
  linear in the picture y and the input x) is multiplied in as well where
  the network is multiplied out (below: the input travels with the ReLU
  outputs to the last convolution); layer by layer the picture leaves the
  network unclipped instead (PROJECTED_PICTURE_RANGE) and the caller
  back-projects it. The clamp after the back-projection (srg.RangeClamp)
  runs on the 8-bit picture where the network is multiplied out
  (_BlockedPicture), after it in float otherwise. The network runs on the picture extended by repeating
  its edge pixels, so that no product of convolutions meets a zero border.
  Two forms, whichever costs fewer multiply-adds:
    layer by layer  as the network is written. Before quantizing, the plan
                 evens out the channels of each tensor (Int8._equalize),
                 lets concatenations share one scale (_match_concats) and
                 pads channel counts for the runtime's fast kernels
                 (_pad_channels); all three keep the float arithmetic.
    multiplied out  every ReLU output computed straight from the ones it
                 depends on, on blocks of 2x2 pixels (_Collapse):
                 esrgan-slim, whose ReLU outputs are narrow.
  Convolutions named in keep_float stay float32 (reading the dequantized
  values of their 8-bit input); naming any keeps the network layer by
  layer.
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
# The 8-bit range of a picture that the back-projection corrects after the
# network (layer by layer): the sharpened picture before its clip.
PROJECTED_PICTURE_RANGE = (-0.25, 1.25)


def calibration_model(network, doc=""):
    """The network with an output per quantized tensor (see module text).

    network: callable(GraphBuilder, nhwc_name, probes) that emits the
             network on RGB 0..1 and appends (tensor name, tensor) pairs to
             probes."""
    g = srg.GraphBuilder()
    g._names.add("lr")
    probes = []
    network(g, "lr", probes)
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


def quantize_weights(oihw, levels=WEIGHT_LEVELS, groups=None, scale=None):
    """int8 weights and float32 scales, one per output channel (axis 0).

    Each kernel's taps (one output and one input channel) are rounded so
    that their sum stays as close to the float sum as whole steps allow: the
    taps whose fractions are largest round up, as many as the rounded sum
    needs. The kernel's response to an even picture is then right to half a
    step; plain rounding lets the taps' errors add up, and on smooth
    pictures that error is a visible offset. groups: None, or a group
    number per output channel; the channels of a group share the largest
    of their scales, so that those whose float kernels have the same sums
    get the same integer sums (the phases of one colour: an even picture
    then gives the same level at all four output pixels). scale: the
    scales to use instead (none of them below the one of `levels`)."""
    if scale is None:
        flat = oihw.reshape(oihw.shape[0], -1)
        scale = np.abs(flat).max(axis=1) / levels
        if groups is not None:
            groups = np.asarray(groups)
            scale = np.array([scale[groups == g].max() for g in groups])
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
        self.picture = None       # how the last convolution makes the picture (_Picture)
        self.projected = 0        # rounds of back-projection folded into the last convolution

    # -- which tensors and convolutions are 8-bit

    def int8_conv(self, node):
        """Every convolution but those named in keep_float. The last one,
        which makes the picture, gives the picture's own 8-bit levels (see
        picture_levels)."""
        return node.op == "conv" and node.conv_name not in self.keep_float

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

    def prepare(self, net, nodes, picture_filter=None, input_shape=None, back_projection=0):
        """The network's nodes (a copy it may change) as the 8-bit graph
        computes them, and the ranges of its tensors. picture_filter: None
        or the srg.Unsharp to fold into an 8-bit last convolution;
        input_shape: the static NHWC shape of the network's input, which an
        8-bit last convolution needs (see _Picture); back_projection:
        rounds of it after the filter, which the multiplied-out network
        folds into its last convolution (self.projected). Layer by layer
        the rounds are left to the caller: the picture then leaves the
        network in the wider range PROJECTED_PICTURE_RANGE, unclipped."""
        self.output = net.output_layer
        self.projected = 0
        out = nodes[self.output]
        if self.int8_conv(out):
            if input_shape is None:
                raise srg.ConversionError("an 8-bit last convolution needs the picture size")
            # The back-projection costs either form about the same (in the
            # last convolution here, at the output size layer by layer):
            # the forms are compared without it.
            collapsed = _Collapse.build(net, nodes, self, picture_filter)
            if collapsed is not None and collapsed.cost < _layered_cost(net, nodes, self):
                if back_projection:
                    collapsed = _Collapse.build(net, nodes, self, picture_filter, back_projection)
                blocked = collapsed.prepare(net, self, input_shape[1:3])
                if blocked is not None:
                    self.projected = back_projection
                    return blocked
            self.picture = _Picture(net, nodes, self, picture_filter, input_shape[1:3])
        self.channel_scales = self._equalize(net, nodes)
        for name, channels in self.calibration.items():
            if name in nodes:
                self.channel_scales.setdefault(name, np.ones(len(channels)))
                self.ranges[name] = _tensor_range(channels, self.channel_scales[name])
        # The network reads RGB 0..1 (see build_sr_model): steps of exactly
        # one level keep an 8-bit source's values exact.
        self.ranges[net.input_layer] = (0.0, 1.0)
        # The picture the last convolution makes is clipped to 0..1 and
        # rounded to 8-bit levels by whatever shows or stores it: one step
        # per level loses nothing. (Unless the back-projection still has to
        # correct it.)
        self.ranges[self.output] = PROJECTED_PICTURE_RANGE if back_projection else (0.0, 1.0)
        self._match_concats(net, nodes)
        if self.picture is not None:
            self.picture.arrange(self)
        _pad_channels(net, nodes, self)
        return nodes

    def network_input(self, g, x, node):
        """The NHWC float picture x quantized to its 8-bit levels, widened
        with zero channels to the input node's channel count in 8 bits, and
        dequantized as NCHW: the runtime's 8-bit convolutions then read it
        in NHWC with no float reorder."""
        scale, zp = activation_params(*self.ranges[node.name])
        s = g.const(node.name + "_act_scale", np.array(scale, dtype=np.float32))
        z = g.const(node.name + "_act_zp", np.array(zp, dtype=np.uint8))
        if isinstance(self.picture, _BlockedPicture):
            q = self.picture.input(g, x, s, z)
        else:
            q = g.op("QuantizeLinear", [x, s, z], hint=node.name + "_q")
            # Edge pixels repeated outward (see _Picture); the extra channels
            # copies of the last one, which weights of zero read: one Pad.
            m = self.picture.margin if self.picture is not None else 0
            extra = node.channels - 3
            if m or extra:
                q = g.op("Pad", [q, g.ints("input_canvas_pads", [0, m, m, 0, 0, m, m, extra])], hint="input_canvas",
                         mode="edge")
        q = g.op("Transpose", [q], hint="network_input", perm=[0, 3, 1, 2])
        dq = g.op("DequantizeLinear", [q, s, z], hint=node.name + "_dq")
        self._params[dq] = (float(scale), zp, node.name)
        return dq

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

    def activation(self, g, y, layer, dequantize=True, hint=None):
        """Q/DQ of tensor y with the range of `layer`; returns the
        dequantized tensor (or the 8-bit one)."""
        if layer not in self.ranges:
            raise srg.ConversionError("no calibrated range for %s" % layer)
        scale, zp = activation_params(*self.ranges[layer])
        hint = hint or layer
        s = g.const(hint + "_act_scale", np.array(scale, dtype=np.float32))
        z = g.const(hint + "_act_zp", np.array(zp, dtype=np.uint8))
        q = g.op("QuantizeLinear", [y, s, z], hint=hint + "_q")
        if not dequantize:
            return q
        dq = g.op("DequantizeLinear", [q, s, z], hint=hint + "_dq")
        self._params[dq] = (float(scale), zp, layer)
        return dq

    def picture_params(self):
        """(scale, zero point) of the picture's 8-bit values."""
        return activation_params(*self.ranges[self.output])

    def picture_levels(self, g, y, node, clamp=None):
        """The last convolution's float result y as the uint8 picture of
        8-bit levels (see _Picture and _BlockedPicture), and whether it is
        held to the input's range: clamp (an srg.RangeClamp or None) is
        applied to the 8-bit blocks of a _BlockedPicture and left to the
        caller otherwise."""
        if isinstance(self.picture, _BlockedPicture):
            q = self.activation(g, y, node.name, dequantize=False)
            return self.picture.levels(g, q, clamp), clamp is not None
        return self.picture.levels(g, y, node, self), False

    def conv(self, g, hint, x, node):
        """An 8-bit convolution `node` of the dequantized tensor x; returns
        its float output (to be quantized by the caller)."""
        if x not in self._params:
            raise srg.ConversionError("convolution %s reads a tensor that is not quantized" % hint)
        oihw, bias, attrs = node.kernel, node.bias, node.attrs
        x_scale, x_zp, x_name = self._params[x]
        groups = getattr(node, "scale_groups", None)
        if groups is not None and len(groups) < oihw.shape[0]:
            # filler channels added after the groups were set: one group each
            groups = np.concatenate([groups, groups.max() + 1 + np.arange(oihw.shape[0] - len(groups))])
        wq, w_scale = quantize_weights(oihw, self.weight_levels, groups, getattr(node, "weight_scales", None))
        bias = self._corrected_bias(oihw, bias, wq * w_scale.reshape(-1, 1, 1, 1), x_name, x_scale, x_zp,
                                    getattr(node, "copies", ()))
        inputs = [x, _dequantized_constant(g, hint + "_W", wq, w_scale)]
        if bias is not None:
            b_scale = (np.float64(x_scale) * w_scale.astype(np.float64)).astype(np.float32)
            bq = np.round(bias.astype(np.float64) / b_scale).astype(np.int32)
            inputs.append(_dequantized_constant(g, hint + "_B", bq, b_scale))
        return g.op("Conv", inputs, hint=hint, **attrs)

    def _corrected_bias(self, w, bias, wq, x_name, x_scale, x_zp, copies=()):
        """The bias less the mean error 8-bit arithmetic adds to the output
        over the calibration values: (Wq - W) E[x] + Wq E[q(x) - x], per
        output channel (bias correction). Output channels in `copies` pass
        an input channel's 8-bit values on unchanged and keep their bias."""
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
        shift[list(copies)] = 0.0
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


class _Picture:
    """How a layer-by-layer 8-bit graph makes its picture.

    The linear convolutions that lead into the last one (each read by the
    next alone: UPN3 into SR) and the picture filter are multiplied into
    it, so that one 8-bit convolution makes the picture from the last
    activation, whose range is that of a ReLU output (UPN3's own range of
    about +-700 in 8-bit steps would reach the picture nearly unfiltered).
    Its output is quantized with one step per 8-bit level of the picture
    clipped to 0..1, which is what whatever shows or stores the picture
    does anyway; so the picture leaves the network as uint8.

    That product is exact only where the layers multiplied together do not
    zero-pad, so the network runs on the picture extended by `margin` edge
    pixels on every side (see srg.KerasNetwork.emit), each layer keeping
    that size, the last one without padding; the picture is then cut out.

    For a phase convolution (four output pixels per input pixel) of an
    even picture size the last convolution makes blocks of 2x2 input
    pixels, 48 channels (16 output pixels x RGB), with stride 2: 48 outputs
    run at the integer kernels' full rate where 12 (padded to the 16 the
    fast kernels need) run at about half of it."""

    def __init__(self, net, nodes, plan, picture_filter, size):
        out = nodes[net.output_layer]
        self.node = out
        self.size = tuple(int(v) for v in size)          # input height, width
        self.phases = out.phases
        if not srg.same_conv(out):
            raise srg.ConversionError("the last convolution must keep the size to make the picture")
        while True:
            inner = nodes.get(out.inputs[0])
            if (inner is None or inner.op != "conv" or inner.activation is not None or inner.phases
                    or not srg.same_conv(inner) or not plan.int8_conv(inner)
                    or [r.name for r in net.readers(inner.name, nodes)] != [out.name]):
                break
            srg.compose_convs(out, inner)
            del nodes[inner.name]
        if picture_filter is not None:
            srg.fold_picture_filter(out, picture_filter.taps())
        self.radius = out.kernel.shape[2] // 2
        # The extension: what reaches the last convolution's input from the
        # picture's edge, made even (whole blocks of the output), and the
        # last convolution's own radius.
        inner = net.receptive_radius(nodes)[out.inputs[0]]
        self.margin = inner + inner % 2 + self.radius
        h, w = self.size
        self.blocked = self.phases and h % 2 == 0 and w % 2 == 0

    def arrange(self, plan):
        """Puts the last convolution's outputs in the order its reorder
        wants and drops its padding (after the ranges, before the channel
        counts are padded)."""
        out = self.node
        k, b = out.kernel, out.bias
        if self.phases:
            order = _phase_major(k.shape[0])
            k, b = k[order], (b[order] if b is not None else None)
        if self.blocked:
            # Output block (i, j) holds input pixels (2i + r, 2j + s); channel
            # (2r + a) * 12 + (2s + b) * 3 + c is picture pixel
            # (4i + 2r + a, 4j + 2s + b) of colour c.
            kk = k.shape[2]
            colours = k.shape[0] // 4
            blocked = np.zeros((16 * colours, k.shape[1], kk + 1, kk + 1), np.float32)
            bias = np.zeros(16 * colours, np.float32)
            for r in range(2):
                for s_ in range(2):
                    for a in range(2):
                        for bb in range(2):
                            rows = (2 * r + a) * 4 * colours + (2 * s_ + bb) * colours + np.arange(colours)
                            src = (2 * a + bb) * colours + np.arange(colours)
                            blocked[rows, :, r:r + kk, s_:s_ + kk] = k[src]
                            if b is not None:
                                bias[rows] = b[src]
            k, b = blocked, (bias if b is not None else None)
            out.attrs = dict(out.attrs, kernel_shape=[kk + 1, kk + 1], strides=[2, 2], pads=[0, 0, 0, 0])
        else:
            out.attrs = dict(out.attrs, pads=[0, 0, 0, 0])
        out.kernel, out.bias = k, b
        if self.phases:
            # The colour of each output channel; _pad_channels' fillers after them.
            out.scale_groups = np.arange(k.shape[0]) % (k.shape[0] // (16 if self.blocked else 4))

    def levels(self, g, y, node, plan):
        """The picture's 8-bit levels, uint8 in NHWC order, from the last
        convolution's result y on the extended picture."""
        h, w = self.size
        first = self.margin - self.radius          # where the picture starts in the result
        q = plan.activation(g, y, node.name, dequantize=False)
        nhwc = g.op("Transpose", [q], hint="picture_canvas_nhwc", perm=[0, 2, 3, 1])
        real = len([c for c in plan.layouts[node.name] if c >= 0])
        if self.blocked:
            colours = real // 16
            nhwc = g.op("Slice", [nhwc, g.ints("picture_start", [first // 2, first // 2]),
                                  g.ints("picture_end", [first // 2 + h // 2, first // 2 + w // 2]),
                                  g.ints("picture_axes", [1, 2])], hint="picture_blocks")
            return _placed_blocks(g, nhwc, h, w, colours)
        colours = real // 4 if self.phases else real
        nhwc = g.op("Slice", [nhwc, g.ints("picture_start", [first, first, 0]),
                              g.ints("picture_end", [first + h, first + w, real]),
                              g.ints("picture_axes", [1, 2, 3])], hint="picture_real")
        if not self.phases:
            return nhwc
        # [1, h, w, (a, b, colour)] -> [1, h, a, w, (b, colour)]
        rows = g.op("Reshape", [nhwc, g.ints("phase_rows_shape", [0, 0, 0, 2, -1])], hint="phase_rows")
        picture = g.op("Transpose", [rows], hint="phases_placed", perm=[0, 1, 3, 2, 4])
        return g.op("Reshape", [picture, g.ints("picture_shape_levels", [1, 2 * h, 2 * w, colours])],
                    hint="picture_levels")


def _phase_major(channels):
    """The order that makes the phase channels c * 4 + p of a phase
    convolution (phase p = 2a + b) channels p * colours + c."""
    colours = channels // 4
    return (np.arange(colours)[None, :] * 4 + np.arange(4)[:, None]).ravel()


def _padded_cost(cin, cout, taps):
    """Multiply-adds per pixel of an 8-bit convolution as the runtime runs
    it: channel counts padded as _pad_channels pads them."""
    return -(-cin // 4) * 4 * max(16, -(-cout // 4) * 4) * taps


def _layered_cost(net, nodes, plan):
    """Multiply-adds per input pixel of the network computed layer by
    layer, its last convolution made from the last activation (_Picture)."""
    cost = 0
    for node in nodes.values():
        if node.op == "conv":
            cin = node.kernel.shape[1]
            taps = node.kernel.shape[2] * node.kernel.shape[3]
            if node.name == net.output_layer:
                # the linear convolutions before it are multiplied in
                inner = nodes.get(node.inputs[0])
                while inner is not None and inner.op == "conv" and inner.activation is None:
                    taps = (int(np.sqrt(taps)) + inner.kernel.shape[2] - 1) ** 2
                    cin = inner.kernel.shape[1]
                    inner = nodes.get(inner.inputs[0])
            cost += _padded_cost(cin, node.kernel.shape[0], taps)
    return cost


class _Affine:
    """A tensor as a sum of convolutions of basis tensors plus a bias:
    terms[basis] = kernel [channels, basis channels, k, k] (odd k, same
    size, zero padding of the basis only)."""

    def __init__(self, terms, bias):
        self.terms = terms
        self.bias = bias

    @staticmethod
    def basis(name, channels):
        return _Affine(collections.OrderedDict([(name, np.eye(channels)[:, :, None, None])]), np.zeros(channels))

    def size(self):
        return max(k.shape[2] for k in self.terms.values())

    def after_conv(self, node):
        """node (a same-size linear convolution) applied to this tensor."""
        w = node.kernel.astype(np.float64)
        terms = collections.OrderedDict()
        for b, k in self.terms.items():
            one = srg._Node("t", "conv", [], w.shape[0], kernel=w, bias=None, attrs={})
            inner = srg._Node("i", "conv", [], k.shape[0], kernel=k, bias=None, attrs={})
            srg.compose_convs(one, inner, trim=False)
            terms[b] = one.kernel.astype(np.float64)
        bias = node.bias.astype(np.float64) if node.bias is not None else np.zeros(w.shape[0])
        return _Affine(terms, bias + w.sum(axis=(2, 3)) @ self.bias)

    @staticmethod
    def joined(parts, stack):
        """The sum (stack False) or the channel concatenation (stack True)
        of the tensors `parts`."""
        bases = collections.OrderedDict()
        for p in parts:
            for b, k in p.terms.items():
                bases[b] = k.shape[1]
        terms = collections.OrderedDict()
        for b, channels in bases.items():
            size = max(p.terms[b].shape[2] for p in parts if b in p.terms)
            blocks = [_centred(p.terms[b], size) if b in p.terms
                      else np.zeros((len(p.bias), channels, size, size)) for p in parts]
            terms[b] = np.concatenate(blocks) if stack else sum(blocks)
        bias = np.concatenate([p.bias for p in parts]) if stack else sum(p.bias for p in parts)
        return _Affine(terms, bias)


def _picture_steps(rep, picture_filter, rounds, input_node):
    """The phases `rep` (channel c * 4 + 2a + b) after the picture filter
    and `rounds` of back-projection onto the input (srg.back_projection_kernels),
    as one affine map of the same bases (the input among them)."""
    colours = len(rep.bias) // 4
    conv = dict(strides=[1, 1], dilations=[1, 1])
    if picture_filter is not None:
        identity = srg._Node("filter", "conv", [], 4 * colours, kernel=np.eye(4 * colours)[:, :, None, None],
                             attrs=dict(conv, kernel_shape=[1, 1], pads=[0, 0, 0, 0]), phases=True)
        srg.fold_picture_filter(identity, picture_filter.taps())
        rep = rep.after_conv(identity)
    if rounds:
        p, b = srg.back_projection_kernels(colours)
        keep = srg._Node("projection", "conv", [], 4 * colours, kernel=p)
        from_input = np.zeros((4 * colours, input_node.channels, 5, 5))
        from_input[:, :colours] = b
        correction = _Affine(collections.OrderedDict([(input_node.name, from_input)]), np.zeros(4 * colours))
        for _ in range(rounds):
            rep = _Affine.joined([rep.after_conv(keep), correction], stack=False)
    return rep


def _centred(k, size):
    pad = (size - k.shape[2]) // 2
    return np.pad(k, ((0, 0), (0, 0), (pad, pad), (pad, pad)))


class _Collapse:
    """The network multiplied out, on blocks of 2x2 pixels.

    Between two ReLUs a network is linear: every tensor there is a sum of
    convolutions of the ReLU outputs (and of the input) it depends on. So
    each ReLU output can be computed straight from those, by one
    convolution whose kernel is the product of the layers in between, and
    the linear tensors (1x1 convolutions, Adds, concatenations) need not
    exist at all. One 8-bit convolution reads one tensor, so the tensors a
    ReLU output needs travel together in a carrier: each convolution
    outputs its ReLU output and copies of the earlier ones that later
    convolutions still read (the centre tap of an identity kernel: the
    8-bit values pass on unchanged, and the ReLU leaves them alone as they
    are >= 0). Where the ReLU outputs are narrow (esrgan-slim: 4 channels
    between the input and UPN1) this is much cheaper than the layers.

    The products are exact only where no layer in between zero-pads, so
    this network runs on the picture extended by repeating its edge pixels,
    every convolution without padding: at the edge it gives the network's
    own answer for a picture that goes on as its edge does (layer by layer,
    each layer sees its own zero border there instead).

    The products make wide kernels on few channels (UPN1 from the input:
    11x11), which the runtime's 8-bit convolution runs slowly: it keeps a
    pointer per kernel tap and output pixel, and wants 64 output channels
    for its full rate. So every tensor is stored in blocks of 2x2 pixels
    (4 times the channels, channel (2a + b) * C + c for pixel (2i+a, 2j+b)),
    and a convolution of radius r becomes one of (r+1)x(r+1) taps on the
    blocks: a quarter of the pixels, wider channels, fewer taps. That takes
    an even picture size."""

    def __init__(self, carriers, output, input_node, cost, projected=0):
        self.carriers = carriers   # [(node, [(basis, basis channel) per channel], copy rows)]
        self.output = output       # the last convolution, reading the last carrier
        self.input_node = input_node
        self.cost = cost           # multiply-adds per input pixel
        self.projected = projected  # rounds of back-projection in the last convolution

    @staticmethod
    def build(net, nodes, plan, picture_filter=None, back_projection=0):
        """The multiplied-out network, or None when it has anything but
        same-size convolutions (ReLU or linear), Adds and concatenations,
        or a convolution named in keep_float, or its last convolution is
        not a phase convolution. The picture filter (an srg.Unsharp or
        None) and `back_projection` rounds after it are multiplied into
        the last convolution: the rounds read the input, which the
        carriers then take along to the end."""
        reps = {}
        bases = collections.OrderedDict()   # basis -> (pre-activation _Affine, channels)
        input_node = None
        for node in nodes.values():
            if node.op == "input":
                input_node = node
                reps[node.name] = _Affine.basis(node.name, node.channels)
                bases[node.name] = (None, node.channels)
            elif node.op == "conv":
                if not srg.same_conv(node) or not plan.int8_conv(node) or node.activation not in (None, "Relu"):
                    return None
                if node.phases and node.name != net.output_layer:
                    return None
                pre = reps[node.inputs[0]].after_conv(node)
                if node.activation is None:
                    reps[node.name] = pre
                else:
                    bases[node.name] = (pre, node.channels)
                    reps[node.name] = _Affine.basis(node.name, node.channels)
            elif node.op in ("add", "concat"):
                reps[node.name] = _Affine.joined([reps[i] for i in node.inputs], node.op == "concat")
            else:
                return None
        out = nodes[net.output_layer]
        if out.op != "conv" or out.activation is not None or not out.phases or input_node is None:
            return None
        reps[out.name] = _picture_steps(reps[out.name], picture_filter, back_projection, input_node)
        names = list(bases)
        needs = [set(bases[b][0].terms) if bases[b][0] is not None else set() for b in names]
        final = set(reps[out.name].terms)
        carriers = []
        current = [(names[0], c) for c in range(bases[names[0]][1])]
        cost = 0
        for k in range(1, len(names)):
            name = names[k]
            pre, channels = bases[name]
            if not set(pre.terms) <= {b for b, _ in current}:
                return None
            later = set().union(final, *needs[k + 1:])
            layout = [(name, c) for c in range(channels)] + [(b, c) for b, c in current if b in later]
            if len(layout) % 2:
                layout.append((None, 0))      # 4 x channels a multiple of 8 (AVX2's 8-bit kernel)
            size = pre.size()
            kernel = np.zeros((len(layout), len(current), size, size))
            column = {bc: i for i, bc in enumerate(current)}
            for b, kb in pre.terms.items():
                kernel[:channels, [column[(b, c)] for c in range(kb.shape[1])]] = _centred(kb, size)
            copies = []
            for row, bc in enumerate(layout[channels:], start=channels):
                if bc[0] is not None:
                    kernel[row, column[bc], size // 2, size // 2] = 1.0
                    copies.append(row)
            bias = np.concatenate([pre.bias, np.zeros(len(layout) - channels)])
            node = srg._Node(name, "conv", [carriers[-1][0].name if carriers else input_node.name], len(layout),
                             kernel=kernel, bias=bias, attrs=dict(kernel_shape=[size, size], strides=[1, 1],
                                                                  dilations=[1, 1], pads=[size // 2] * 4),
                             activation="Relu", conv_name=nodes[name].conv_name)
            carriers.append((node, layout, copies))
            cost += _block_cost(max(len(current), 4), len(layout), size)
            current = layout
        if not final <= {b for b, _ in current}:
            return None
        if back_projection and carriers:
            current = _more_input_copies(carriers, input_node)
        rep = reps[out.name]
        size = rep.size()
        kernel = np.zeros((len(rep.bias), len(current), size, size))
        column = {bc: i for i, bc in enumerate(current)}
        for b, kb in rep.terms.items():
            shares = [bc for bc in current if _copied(bc[0]) == b and bc[1] == 0]
            for share in shares:
                kernel[:, [column[(share[0], c)] for c in range(kb.shape[1])]] = _centred(kb, size) / len(shares)
        output = out.copy()
        output.inputs = [carriers[-1][0].name if carriers else input_node.name]
        kernel = srg._trimmed(kernel)
        srg._set_kernel(output, kernel, rep.bias)
        cost += _block_cost(len(current), kernel.shape[0], kernel.shape[2])
        return _Collapse(carriers, output, input_node, cost, back_projection)

    def prepare(self, net, plan, size):
        """Makes `plan` the 8-bit plan of the multiplied-out network and
        returns its nodes, or None for a picture size that is not even.

        Scales: each carrier channel holds its value times a factor. A ReLU
        output's channels are evened out as Int8._equalize does (the factor
        (largest magnitude / its magnitude) ** equalize) and set the
        carrier's step; a copy keeps its 8-bit values, so its factor grows
        with the carrier's step (the copy's weight is the ratio of the two
        steps, exactly representable as one int8 tap)."""
        h, w = (int(v) for v in size)
        if h % 2 or w % 2 or not self.output.phases:
            return None
        x = self.input_node
        calibration = dict(plan.calibration)
        if x.name not in calibration:
            return None
        factors = {x.name: np.ones(x.channels)}
        steps = {x.name: 1.0 / QMAX}     # the input: one step per 8-bit level
        ranges = {x.name: (0.0, 1.0)}
        layouts = {x.name: [(x.name, c) for c in range(x.channels)]}
        lr = collections.OrderedDict()   # the convolutions at full resolution, final scales
        for node, layout, copies in self.carriers:
            node = node.copy()
            src = node.inputs[0]
            own = [c for b, c in layout if b == node.name]
            stats = plan.calibration.get(node.name)
            if stats is None:
                return None
            mags = np.array([stats[c].magnitude() for c in own])
            scale = ((mags.max() / np.maximum(mags, mags.max() * 1e-3)) ** plan.equalize
                     if mags.max() > 0 else np.ones(len(own)))
            _, hi = _tensor_range([stats[c] for c in own], scale)
            step = max(hi, 1e-6) / QMAX
            factor = np.concatenate([scale, np.ones(len(layout) - len(own))])
            channels = [stats[c] for c in own]
            for row, bc in enumerate(layout[len(own):], start=len(own)):
                if bc[0] is None:
                    channels.append(_Channel(0.0, 0.0, [0]))
                    continue
                i = layouts[src].index((_copied(bc[0]), bc[1]))
                factor[row] = factors[src][i] * step / steps[src]
                channels.append(calibration[src][i])
            node.kernel = (node.kernel / factors[src][None, :, None, None] * factor[:, None, None, None])
            node.bias = node.bias * factor
            node.copies = copies
            lr[node.name] = node
            factors[node.name], steps[node.name], layouts[node.name] = factor, step, layout
            calibration[node.name] = channels
            ranges[node.name] = (0.0, hi)
        out = self.output.copy()
        out.kernel = out.kernel / factors[out.inputs[0]][None, :, None, None]
        order = _phase_major(out.kernel.shape[0])
        out.kernel, out.bias = out.kernel[order], out.bias[order]
        colours = out.kernel.shape[0] // 4
        lr[out.name] = out

        # The weights are rounded here, at full resolution: rounding keeps
        # each kernel's tap sum (quantize_weights), which on blocks would
        # hold only for the part of a kernel each block position reads. The
        # blocks then hold the same integers (Int8.conv finds them again)
        # and the bias takes the rounding's mean error, which Int8.conv no
        # longer sees.
        for node in lr.values():
            groups = np.arange(node.kernel.shape[0]) % colours if node is out else None
            wq, w_scale = quantize_weights(node.kernel, plan.weight_levels, groups)
            if node is out and self.projected:
                inputs = [i for i, (b, _) in enumerate(layouts[out.inputs[0]]) if _copied(b) == x.name]
                w_scale = _whole_input_sums(node.kernel, w_scale, inputs)
                node.kernel = _without_faint_rings(node.kernel, w_scale)
                wq, w_scale = quantize_weights(node.kernel, plan.weight_levels, scale=w_scale)
                out.weight_scales = w_scale
            rounded = wq.astype(np.float64) * w_scale.astype(np.float64)[:, None, None, None]
            src = node.inputs[0]
            mean = np.array([calibration[src][c].mean() * factors[src][c] for c in range(node.kernel.shape[1])])
            node.bias = node.bias - (rounded - node.kernel).sum(axis=(2, 3)) @ mean
            node.kernel = rounded

        # Blocks of 2x2 pixels, every convolution without padding on the
        # picture extended by the sum of their radii.
        margin = sum(n.kernel.shape[2] // 2 for n in lr.values())
        nodes = collections.OrderedDict()
        xb = x.copy()
        xb.channels = 16
        nodes[x.name] = xb
        # (The plan is changed from here on; nothing above touched it.)
        plan.layouts = {x.name: [c if c < 3 else -1 for c in list(range(4)) * 4]}
        for node in lr.values():
            last = node.name == out.name
            cin = len(plan.layouts[node.inputs[0]]) // 4
            kernel = np.zeros((node.kernel.shape[0], cin) + node.kernel.shape[2:])
            kernel[:, :node.kernel.shape[1]] = node.kernel     # the input's fourth channel: zero weights
            blocked = node.copy()
            blocked.kernel, rows = _blocks(kernel, picture=last)
            blocked.bias = node.bias[rows].astype(np.float32)
            blocked.copies = [i for i, r in enumerate(rows) if r in getattr(node, "copies", ())]
            if last:
                blocked.scale_groups = rows % colours
                if self.projected:
                    blocked.weight_scales = out.weight_scales[rows]
            r = node.kernel.shape[2] // 2
            blocked.attrs = dict(kernel_shape=[r + 1, r + 1], strides=[1, 1], dilations=[1, 1], pads=[0, 0, 0, 0])
            blocked.channels = len(rows)
            nodes[node.name] = blocked
            if not last:
                plan.layouts[node.name] = [int(c) if layouts[node.name][c][0] is not None else -1 for c in rows]
        plan.layouts[out.name] = list(range(nodes[out.name].channels))
        plan.calibration = calibration
        plan.channel_scales = factors
        plan.output = out.name
        plan.ranges.update(ranges)
        plan.ranges[out.name] = (0.0, 1.0)
        plan.picture = _BlockedPicture(margin, (h, w), colours)
        return nodes


# Copies of the input the last carrier holds for the back-projection. Its
# taps on the input (the bicubic x2, up to 0.77) are far larger than those on
# the ReLU outputs, and one weight scale serves both: the input's share split
# over several copies leaves the ReLU outputs' taps more steps.
PROJECTION_INPUT_COPIES = 3


def _copied(basis):
    """The basis a carrier channel copies ("name" or "name@k", the k-th
    extra copy of it)."""
    return basis.split("@")[0] if basis is not None else None


def _more_input_copies(carriers, input_node):
    """Gives the last carrier PROJECTION_INPUT_COPIES - 1 extra copies of the
    input's channels (bases "input@k"); returns its new layout."""
    node, layout, copies = carriers[-1]
    before = carriers[-2][1] if len(carriers) > 1 else [(input_node.name, c) for c in range(input_node.channels)]
    inputs = [bc for bc in layout if bc[0] == input_node.name]
    layout = [bc for bc in layout if bc[0] is not None]
    extra = [("%s@%d" % (input_node.name, k), c) for k in range(1, PROJECTION_INPUT_COPIES) for _, c in inputs]
    kept = len(layout)                # the pairing channel, if any, was last
    layout += extra + [(None, 0)] * ((kept + len(extra)) % 2)
    size = node.kernel.shape[2]
    kernel = np.zeros((len(layout),) + node.kernel.shape[1:])
    kernel[:kept] = node.kernel[:kept]
    copies = list(copies)
    for row, bc in enumerate(layout[kept:], start=kept):
        if bc[0] is not None:
            kernel[row, before.index((input_node.name, bc[1])), size // 2, size // 2] = 1.0
            copies.append(row)
    node.kernel = kernel
    node.bias = np.concatenate([node.bias[:kept], np.zeros(len(layout) - kept)])
    node.channels = len(layout)
    carriers[-1] = (node, layout, copies)
    return layout


def _whole_input_sums(kernel, scale, columns):
    """The weight scales (one per output channel, none below `scale`) at
    which the taps that read each of the input channels `columns` sum to a
    whole number of steps: the back-projection's share of the input, whose
    taps sum to 1 per output (split evenly over the input's copies), then
    keeps an even picture's level exactly (the rest of the kernel sums to 0
    on it)."""
    sums = np.abs(kernel[:, columns].astype(np.float64).sum(axis=(2, 3))).max(axis=1)
    steps = np.floor(sums / scale)
    return np.where(steps > 0, sums / np.maximum(steps, 1), scale).astype(np.float32)


def _without_faint_rings(kernel, scale):
    """The kernel without the outer rings of taps that all stay under half
    a weight step (`scale`, per output channel), each kernel's sum kept on
    its centre tap: the back-projection widens the picture's kernel by its
    5x5 taps, whose outer ones are small, and each ring on blocks costs a
    quarter more or so."""
    kernel = kernel.astype(np.float64)
    limit = 0.5 * np.asarray(scale, dtype=np.float64)[:, None, None, None]
    while kernel.shape[2] > 1:
        ring = np.ones(kernel.shape[2:], bool)
        ring[1:-1, 1:-1] = False
        if (np.abs(kernel[:, :, ring]) >= limit[:, :, :, 0]).any():
            break
        inner = kernel[:, :, 1:-1, 1:-1].copy()
        c = inner.shape[2] // 2
        inner[:, :, c, c] += kernel[:, :, ring].sum(axis=2)
        kernel = inner
    return kernel


def _block_cost(cin, cout, size):
    """Multiply-adds per pixel of a convolution of `size` taps across,
    `cin` to `cout` channels, on blocks of 2x2 pixels."""
    r = size // 2
    return cin * cout * 4 * (r + 1) ** 2


def _blocks(kernel, picture=False):
    """The convolution `kernel` [O, I, 2r+1, 2r+1] on blocks of 2x2 pixels:
    [4 O, 4 I, r+1, r+1], input channel (2b + b') * I + i for pixel
    (2i+b, 2j+b') of the block, and the output channels as listed by the
    second result (the source channel of each). Output block j is the
    pixels 2j + a (a in 0, 1) of a tensor r pixels further in than the
    input, whose block j + u holds pixels 2j + 2u + b: the tap between them
    is 2u + b - a. picture: the kernel's channels are the phases of a
    picture twice the size, (2p + q) * colours + c for pixel (2y+p, 2x+q)
    (see _Collapse.prepare); the blocks' outputs are then ordered for the
    picture's rows: ((2a + p) * 4 + 2a' + q) * colours + c."""
    o, i, k, _ = kernel.shape
    r = k // 2
    colours = o // 4
    out = np.zeros((4 * o, 4 * i, r + 1, r + 1), np.float32)
    rows = np.zeros(4 * o, np.int64)
    for a in range(2):
        for a2 in range(2):
            if picture:
                p, q, c = np.meshgrid(range(2), range(2), range(colours), indexing="ij")
                dst = (((2 * a + p) * 4 + 2 * a2 + q) * colours + c).ravel()
            else:
                dst = (2 * a + a2) * o + np.arange(o)
            rows[dst] = np.arange(o)
            for b in range(2):
                for b2 in range(2):
                    cols = (2 * b + b2) * i + np.arange(i)
                    for u in range(r + 1):
                        t = 2 * u + b - a
                        if not 0 <= t < k:
                            continue
                        for u2 in range(r + 1):
                            t2 = 2 * u2 + b2 - a2
                            if 0 <= t2 < k:
                                out[np.ix_(dst, cols, [u], [u2])] = kernel[:, :, t, t2][:, :, None, None]
    return out, rows


class _BlockedPicture:
    """The input and the picture of a _Collapse network: the input's 8-bit
    levels extended by `margin` edge pixels on every side and put in blocks
    of 2x2 pixels; the last convolution's blocks (4 input pixels x 4
    output pixels x colours) reordered into the picture."""

    def __init__(self, margin, size, colours):
        self.margin = margin
        self.size = size
        self.colours = colours
        self.planes = None   # the input's float planes, NCHW (input())

    def input(self, g, x, scale, zero_point):
        """x: the NHWC float picture; returns its 8-bit levels on blocks,
        NHWC. The extension is made on the float planes, where the runtime
        copies whole rows (on NHWC bytes it goes pixel by pixel)."""
        m = self.margin
        h, w = self.size
        planes = g.op("Transpose", [x], hint="input_planes", perm=[0, 3, 1, 2])
        self.planes = planes
        # Edge pixels repeated outward; a fourth plane, a copy of the third
        # (its weights are zero), makes 8-byte pixel pairs for the reorder
        # below: one Pad for both.
        planes = g.op("Pad", [planes, g.ints("input_canvas_pads", [0, 0, m, m, 0, 1, m, m])], hint="input_canvas",
                      mode="edge")
        q = g.op("QuantizeLinear", [planes, scale, zero_point], hint="input_levels")
        q = g.op("Transpose", [q], hint="input_levels_nhwc", perm=[0, 2, 3, 1])
        hb, wb = (h + 2 * m) // 2, (w + 2 * m) // 2
        rows = g.op("Reshape", [q, g.ints("input_block_shape", [1, hb, 2, wb, 8])], hint="input_block_rows")
        blocks = g.op("Transpose", [rows], hint="input_blocks", perm=[0, 1, 3, 2, 4])
        return g.op("Reshape", [blocks, g.ints("input_blocks_shape", [1, hb, wb, 16])], hint="input_blocked")

    def levels(self, g, q, clamp=None):
        """q: the last convolution's 8-bit output, NCHW [1, 48, H/2, W/2],
        the picture's own levels; clamp: None or the srg.RangeClamp to hold
        the picture to."""
        h, w = self.size
        nhwc = g.op("Transpose", [q], hint="picture_blocks_nhwc", perm=[0, 2, 3, 1])
        if clamp is not None:
            nhwc = self._held(g, nhwc, clamp)
        return _placed_blocks(g, nhwc, h, w, self.colours)

    def _held(self, g, nhwc, clamp):
        """The picture's blocks (NHWC [1, H/2, W/2, 48], its own 8-bit
        levels) held to the input's range, all in 8 bits:
          the least and the largest values around each input pixel
            (srg.RangeClamp.extremes, on floats: the runtime's 8-bit
            MaxPool is many times slower) as levels;
          each put in the blocks' layout by an 8-bit convolution of 2x2
            taps and stride 2 whose weights of 1 copy input pixel
            (2i + r, 2j + s) of colour c to the four block channels
            (2r + a) * 12 + (2s + b) * 3 + c of the picture pixels it makes,
            its bias the slack (saturating at 0 and QMAX), a fourth input
            channel of zeros for the runtime's fast kernels; the runtime
            writes it straight in NHWC;
          then the blocks meet their bounds element by element."""
        c = self.colours
        step = g.const("range_step", np.array(1.0 / QMAX, dtype=np.float32))
        zero = g.const("range_zero", np.array(0, dtype=np.uint8))
        taps = np.zeros((16 * c, c + 1, 2, 2), np.int8)
        for r in range(2):
            for a in range(2):
                for s_ in range(2):
                    for b in range(2):
                        rows = (2 * r + a) * 4 * c + (2 * s_ + b) * c + np.arange(c)
                        taps[rows, np.arange(c), r, s_] = 1
        ones = np.ones(16 * c, np.float32)
        weights = _dequantized_constant(g, "range_W", taps, ones)
        for name, extreme, sign, op in zip(("lo", "hi"), clamp.extremes(g, self.planes), (-1, 1), ("Max", "Min")):
            q = g.op("QuantizeLinear", [extreme, step, zero], hint="range_%s_levels" % name)
            q = g.op("Pad", [q, g.ints("range_%s_channel" % name, [0, 0, 0, 0, 0, 1, 0, 0])],
                     hint="range_%s_padded" % name)
            bound = g.op("DequantizeLinear", [q, step, zero], hint="range_%s_dq" % name)
            slack = _dequantized_constant(g, "range_%s_B" % name, np.full(16 * c, sign * clamp.slack, np.int32),
                                          ones / QMAX)
            placed = g.op("Conv", [bound, weights, slack], hint="range_%s_blocks" % name, kernel_shape=[2, 2],
                          strides=[2, 2])
            placed = g.op("QuantizeLinear", [placed, step, zero], hint="range_%s_blocks_q" % name)
            placed = g.op("Transpose", [placed], hint="range_%s_blocks_nhwc" % name, perm=[0, 2, 3, 1])
            nhwc = g.op(op, [nhwc, placed], hint="picture_held_%s" % name)
        return nhwc


def _placed_blocks(g, nhwc, h, w, colours):
    """The picture [1, 2h, 2w, colours] of its blocks: NHWC [1, h/2, w/2,
    48], each block of 2x2 input pixels holding its 4x4 picture pixels
    (row 4, column 4, colour)."""
    # [1, h/2, w/2, (row 4, column 4, colour)] -> [1, h/2, row 4, w/2, (column 4, colour)]
    rows = g.op("Reshape", [nhwc, g.ints("picture_block_rows", [0, 0, 0, 4, 4 * colours])], hint="picture_block_rows")
    placed = g.op("Transpose", [rows], hint="picture_blocks_placed", perm=[0, 1, 3, 2, 4])
    return g.op("Reshape", [placed, g.ints("picture_shape_levels", [1, 2 * h, 2 * w, colours])],
                hint="picture_levels")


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
            if plan.int8_conv(node) and (not node.phases or node.name == plan.output) and wanted != filters:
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
