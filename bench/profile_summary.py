#!/usr/bin/python3
"""Sums an ONNX Runtime profile (the JSON that profiling writes) per node.

Usage: profile_summary.py PROFILE.json [--top N] [--skip-first]

Prints the time of every node (kernel time, averaged over the model runs in
the profile), its share of all kernel time, then the totals per operator type.
--skip-first leaves out the first model run (it also pays for the first
allocations).
"""

import argparse
import collections
import json
import sys


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("profile")
    ap.add_argument("--top", type=int, default=40)
    ap.add_argument("--skip-first", action="store_true")
    args = ap.parse_args(argv)
    with open(args.profile, "r", encoding="utf-8") as f:
        events = json.load(f)
    runs = [e for e in events if e.get("cat") == "Session" and e.get("name") == "model_run"]
    runs.sort(key=lambda e: e["ts"])
    start = runs[1]["ts"] if args.skip_first and len(runs) > 1 else 0
    counted = len(runs) - (1 if args.skip_first and len(runs) > 1 else 0)
    per_node = collections.defaultdict(float)
    op_of = {}
    shape_of = {}
    for e in events:
        if e.get("cat") != "Node" or not e.get("name", "").endswith("_kernel_time") or e["ts"] < start:
            continue
        node = e["name"][:-len("_kernel_time")]
        per_node[node] += e["dur"]
        a = e.get("args", {})
        op_of[node] = a.get("op_name", "?")
        out = a.get("output_type_shape", [])
        shape_of[node] = ",".join("%s%s" % (list(o.keys())[0], list(o.values())[0]) for o in out)[:60]
    total = sum(per_node.values())
    runs_n = max(counted, 1)
    run_ms = [r["dur"] / 1000.0 for r in runs]
    print("model runs in the profile: %d (%s ms); counted: %d" %
          (len(runs), ", ".join("%.0f" % t for t in run_ms), counted))
    print("kernel time per run: %.1f ms\n" % (total / runs_n / 1000.0))
    print("%-44s %-22s %9s %6s  %s" % ("node", "op", "ms/run", "share", "output"))
    for node, us in sorted(per_node.items(), key=lambda kv: -kv[1])[:args.top]:
        print("%-44s %-22s %9.2f %5.1f%%  %s" % (node[:44], op_of[node], us / runs_n / 1000.0,
                                                  100.0 * us / total, shape_of[node]))
    per_op = collections.defaultdict(float)
    for node, us in per_node.items():
        per_op[op_of[node]] += us
    print("\n%-24s %9s %6s" % ("op type", "ms/run", "share"))
    for op, us in sorted(per_op.items(), key=lambda kv: -kv[1]):
        print("%-24s %9.2f %5.1f%%" % (op, us / runs_n / 1000.0, 100.0 * us / total))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
