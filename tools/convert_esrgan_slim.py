#!/usr/bin/python3
"""Converts the trained x2 network of @upscalerjs/esrgan-slim into Lumitra's model.

Usage:
  convert_esrgan_slim.py --keras-dir DIR --output FILE.onnx
                         [--width 1280] [--height 720] [--type float16|float32]
                         [--no-temporal]

DIR holds the package's model.json (Keras layers-model topology and weights
manifest) and its weight shard. The network takes and gives RGB in 0..255,
NHWC; the written model has the program's contract (see sr_model_graph.py):
inputs lr_curr, lr_prev, hr_prev, params, scene_change with static shapes for
an input of WIDTH x HEIGHT, and output 0 the RGB picture in 0..1 at twice that
size.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sr_model_graph as srg  # noqa: E402

TYPES = {"float16": srg.FLOAT16, "float32": srg.FLOAT}


# The network on its own is softer than a bicubic upscale (and on photos
# about 0.6 dB below it in PSNR); a mild unsharp mask on its output restores
# detail and brings it level with bicubic in PSNR while clearly sharper.
DEFAULT_SHARPEN_SIGMA = 1.0
DEFAULT_SHARPEN_AMOUNT = 0.7


def esrgan_slim_model(keras_dir, width, height, elem_type=srg.FLOAT16, temporal=True,
                      sharpen=DEFAULT_SHARPEN_AMOUNT):
    net = srg.KerasNetwork(keras_dir)
    doc = ("x2 super-resolution: esrgan-slim (MIT licence) converted from its Keras "
           "layers-model, with a temporal blend toward the previous result")
    return srg.build_sr_model(net.emit, width, height, elem_type, temporal=temporal, doc=doc,
                              sharpen=(DEFAULT_SHARPEN_SIGMA, sharpen) if sharpen else None)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--keras-dir", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("--width", type=int, default=1280)
    ap.add_argument("--height", type=int, default=720)
    ap.add_argument("--type", choices=sorted(TYPES), default="float16")
    ap.add_argument("--no-temporal", action="store_true")
    ap.add_argument("--sharpen", type=float, default=DEFAULT_SHARPEN_AMOUNT,
                    help="unsharp-mask amount on the network output (0: none)")
    args = ap.parse_args(argv)
    try:
        model = esrgan_slim_model(args.keras_dir, args.width, args.height, TYPES[args.type],
                                  temporal=not args.no_temporal,
                                  sharpen=args.sharpen)
    except (srg.ConversionError, OSError, ValueError, KeyError) as e:
        print("convert_esrgan_slim: %s" % e, file=sys.stderr)
        return 1
    srg.save(model, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
