#!/usr/bin/python3
"""Sums an ONNX Runtime profile (the JSON that profiling writes) per node.

Usage: profile_summary.py PROFILE.json [--top N] [--skip-first] [--model MODEL.onnx]

Prints the time of every node (kernel time, averaged over the model runs in
the profile), its share of all kernel time, then the totals per operator
type. With --model (the model the profile ran), convolutions also get their
multiply-adds (zero weights included) and rate: the runtime renames the
convolutions it fuses or reorders ("F_0" runs as "F_0_token_13" or
"F_0_nchwc"), and a profiled node takes the figure of the longest model
convolution name it begins with. An If's time (its branch's nodes, which
are listed on their own) is shown but not counted in the totals. Last,
the time summed into the parts of PARTS.
--skip-first leaves out the first model run (it also pays for the first
allocations).
"""

import argparse
import collections
import json
import os
import sys


def conv_multiply_adds(model_path):
    """{convolution name: multiply-adds} of the model's Conv nodes."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
    import onnx  # noqa: E402
    import sr_model_graph  # noqa: E402

    return sr_model_graph.conv_multiply_adds(onnx.load(model_path), per_node=True)


def profiled_multiply_adds(node, convs):
    best = ""
    for name in convs:
        if (node == name or node.startswith(name + "_")) and len(name) > len(best):
            best = name
    return convs.get(best, 0.0)


def rate_columns(macs, ms):
    if not macs or ms <= 0:
        return "%8s %6s" % ("", "")
    return "%8.1f %6.2f" % (macs / 1e9, macs / 1e9 / ms)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("profile")
    ap.add_argument("--top", type=int, default=40)
    ap.add_argument("--skip-first", action="store_true")
    ap.add_argument("--model", help="the profiled model, for the convolutions' multiply-adds")
    args = ap.parse_args(argv)
    convs = conv_multiply_adds(args.model) if args.model else {}
    with open(args.profile, "r", encoding="utf-8") as f:
        events = json.load(f)
    runs = [e for e in events if e.get("cat") == "Session" and e.get("name") == "model_run"]
    runs.sort(key=lambda e: e["ts"])
    start = runs[1]["ts"] if args.skip_first and len(runs) > 1 else 0
    counted = len(runs) - (1 if args.skip_first and len(runs) > 1 else 0)
    per_node = collections.defaultdict(float)
    op_of = {}
    shape_of = {}
    macs_of = {}
    for e in events:
        if e.get("cat") != "Node" or not e.get("name", "").endswith("_kernel_time") or e["ts"] < start:
            continue
        node = e["name"][:-len("_kernel_time")]
        per_node[node] += e["dur"]
        a = e.get("args", {})
        op_of[node] = a.get("op_name", "?")
        out = a.get("output_type_shape", [])
        shape_of[node] = ",".join("%s%s" % (list(o.keys())[0], list(o.values())[0]) for o in out)[:60]
        macs_of[node] = profiled_multiply_adds(node, convs) if "Conv" in op_of[node] else 0.0
    # A control-flow node's time includes the nodes of its branch, which
    # are listed themselves: it is shown but not summed.
    nested = {n for n, op in op_of.items() if op in ("If", "Loop", "Scan")}
    total = sum(us for n, us in per_node.items() if n not in nested)
    runs_n = max(counted, 1)
    run_ms = [r["dur"] / 1000.0 for r in runs]
    print("model runs in the profile: %d (%s ms); counted: %d" %
          (len(runs), ", ".join("%.0f" % t for t in run_ms), counted))
    print("kernel time per run: %.1f ms\n" % (total / runs_n / 1000.0))

    def figures(us, macs):
        ms = us / runs_n / 1000.0
        return "%9.2f %5.1f%% %s" % (ms, 100.0 * us / total, rate_columns(macs, ms))

    print("%-44s %-22s %9s %6s %8s %6s  %s" % ("node", "op", "ms/run", "share", "G MAC", "T/s", "output"))
    for node, us in sorted(per_node.items(), key=lambda kv: -kv[1])[:args.top]:
        print("%-44s %-22s %s  %s" % (node[:44], op_of[node], figures(us, macs_of[node]), shape_of[node]))
    per_op = collections.defaultdict(float)
    macs_op = collections.defaultdict(float)
    per_part = collections.defaultdict(float)
    macs_part = collections.defaultdict(float)
    for node, us in per_node.items():
        if node in nested:
            continue
        part = part_of(node, op_of[node], shape_of[node])
        per_op[op_of[node]] += us
        macs_op[op_of[node]] += macs_of[node]
        per_part[part] += us
        macs_part[part] += macs_of[node]
    print("\n%-24s %9s %6s %8s %6s" % ("op type", "ms/run", "share", "G MAC", "T/s"))
    for op, us in sorted(per_op.items(), key=lambda kv: -kv[1]):
        print("%-24s %s" % (op, figures(us, macs_op[op])))
    print("\n%-56s %9s %6s %8s %6s" % ("part", "ms/run", "share", "G MAC", "T/s"))
    for part, _ in PARTS:
        print("%-56s %s" % (part, figures(per_part.get(part, 0.0), macs_part[part])))
    return 0


# The parts a run's time is summed into (the first that matches a node).
PARTS = [
    ("8-bit convolutions", lambda op, big: op == "QLinearConv"),
    ("float convolutions", lambda op, big: "Conv" in op),
    ("concatenations", lambda op, big: "Concat" in op),
    ("DepthToSpace", lambda op, big: op == "DepthToSpace"),
    ("8-bit adds", lambda op, big: op == "QLinearAdd"),
    ("anything else at the input size (reorders, pads, masks)", lambda op, big: not big),
    ("reorders, (de)quantization, casts at the output size",
     lambda op, big: op in ("Transpose", "ReorderInput", "ReorderOutput", "DequantizeLinear", "QuantizeLinear",
                            "Cast", "Slice", "Pad", "Reshape", "Identity")),
    ("blend, sharpening, resizes at the output size", lambda op, big: True),
]


def part_of(node, op, shape):
    """The part of PARTS a node's time belongs to; `big`: its output is at
    the output picture's size, i.e. has at least 4 M pixels (the dimensions
    of at most 64, channels, phases and the batch, left out; 3840x2160 has
    8.3 M), or is a reorder of that many values into the picture."""
    dims = [int(d) for d in shape[shape.find("[") + 1:shape.find("]")].split(",") if d.strip().isdigit()]
    pixels = values = 1
    for d in dims:
        values *= d
        pixels *= d if d > 64 else 1
    big = pixels >= 4_000_000 or (op == "Transpose" and len(dims) > 4 and values >= 16_000_000)
    return next(name for name, match in PARTS if match(op, big))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
