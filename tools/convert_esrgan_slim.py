#!/usr/bin/python3
"""Converts a trained x2 network of the @upscalerjs/esrgan family into Lumitra's model.

Usage:
  convert_esrgan_slim.py --keras-dir DIR [--network NAME] --output FILE.onnx
                         [--width 1280] [--height 720] [--type float16|float32]
                         [--no-temporal] [--sharpen AMOUNT] [--back-projection ROUNDS]
                         [--clamp LEVELS|off]
                         [--precision float|int8 --calibration RANGES.json]
  convert_esrgan_slim.py --keras-dir DIR [--network NAME] --calibration-model FILE.onnx

The networks esrgan-slim and esrgan-medium (MIT licence) share their layer
types and names; medium has ten dense blocks of 64 filters where slim has
two of 4. NAME (default esrgan-slim) goes into the model's description.
DIR holds the package's model.json (Keras layers-model topology and weights
manifest) and its weight shard. The network takes and gives RGB in 0..255,
NHWC; the written model has the program's contract (see sr_model_graph.py):
inputs lr_curr, lr_prev, hr_prev, params, scene_change with static shapes for
an input of WIDTH x HEIGHT, and output 0 the RGB picture in 0..1 at twice that
size.

--precision int8 runs the network's convolutions on 8-bit values with the
ranges lumitra_calibrate measured (RANGES.json) on the network's calibration
model, which --calibration-model writes (see sr_quantize.py). The temporal
blend stays float32 in both precisions; the unsharp mask is folded into the
network's last convolution, and so is the back-projection where the network
is multiplied out (see sr_quantize.py).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sr_model_graph as srg  # noqa: E402
import sr_quantize as srq  # noqa: E402

TYPES = {"float16": srg.FLOAT16, "float32": srg.FLOAT}


# The network on its own is softer than a bicubic upscale (and on photos
# about 0.6 dB below it in PSNR); a mild unsharp mask on its output restores
# detail and brings it level with bicubic in PSNR while clearly sharper. It
# overshoots at edges (halos) unless the picture is held to the input's
# range afterwards (--clamp), which the build does.
DEFAULT_SHARPEN_SIGMA = 1.0
DEFAULT_SHARPEN_AMOUNT = 0.7


# Convolutions that stay float32 in the 8-bit model. None: UPN3, whose
# wide range (about +-700) in 8-bit steps would reach the picture nearly
# unfiltered, is multiplied into the last convolution instead, which then
# reads UPN2's ReLU output (see sr_quantize._compose_into_output).
INT8_KEEP_FLOAT = ()

# The network works in 8-bit levels; the model's pictures are 0..1.
UNIT = 255.0

DOC = ("x2 super-resolution: %s (MIT licence) converted from its Keras "
       "layers-model, with a temporal blend toward the previous result")


def esrgan_slim_model(keras_dir, width, height, elem_type=srg.FLOAT16, temporal=True,
                      sharpen=DEFAULT_SHARPEN_AMOUNT, calibration=None, keep_float=INT8_KEEP_FLOAT,
                      network="esrgan-slim", back_projection=0, clamp=None):
    """calibration: None for float32 arithmetic, or what lumitra_calibrate
    measured (sr_quantize.read_calibration) for 8-bit. clamp: None, or the
    levels by which the picture may leave the input's range around each
    pixel (sr_model_graph.RangeClamp)."""
    net = srg.KerasNetwork(keras_dir)
    plan = srq.Int8(calibration, keep_float) if calibration is not None else None
    doc = DOC % network + (" (8-bit convolutions)" if plan else "")
    return srg.build_sr_model(lambda g, x, picture_filter, rounds, clamp: net.emit(g, x, quant=plan, unit=UNIT,
                                                                                   picture_filter=picture_filter,
                                                                                   back_projection=rounds,
                                                                                   clamp=clamp),
                              width, height, elem_type,
                              temporal=temporal, doc=doc,
                              sharpen=(DEFAULT_SHARPEN_SIGMA, sharpen) if sharpen else None,
                              back_projection=back_projection,
                              clamp=srg.RangeClamp(clamp) if clamp is not None else None)


def esrgan_slim_calibration_model(keras_dir, network="esrgan-slim"):
    net = srg.KerasNetwork(keras_dir)
    return srq.calibration_model(lambda g, x, probes: net.emit(g, x, probes=probes, unit=UNIT),
                                 doc=DOC % network + ": calibration outputs")


def clamp_levels(text):
    """The --clamp value: None for "off", else its levels."""
    return None if text == "off" else float(text)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--keras-dir", required=True)
    ap.add_argument("--network", default="esrgan-slim", help="the network's name, for the description")
    ap.add_argument("--output")
    ap.add_argument("--calibration-model", metavar="FILE")
    ap.add_argument("--width", type=int, default=1280)
    ap.add_argument("--height", type=int, default=720)
    ap.add_argument("--type", choices=sorted(TYPES), default="float16")
    ap.add_argument("--no-temporal", action="store_true")
    ap.add_argument("--sharpen", type=float, default=DEFAULT_SHARPEN_AMOUNT,
                    help="unsharp-mask amount on the network output (0: none)")
    ap.add_argument("--back-projection", type=int, default=0, metavar="ROUNDS",
                    help="rounds of back-projection onto the input after the sharpening (0: none)")
    ap.add_argument("--clamp", default="off", metavar="LEVELS",
                    help="after the back-projection, hold the picture to the input's range around each "
                         "pixel widened by LEVELS, a whole number of 8-bit levels (off: no clamp)")
    ap.add_argument("--precision", choices=("float", "int8"), default="float")
    ap.add_argument("--calibration", metavar="RANGES.json",
                    help="lumitra_calibrate's measurements (with --precision int8)")
    ap.add_argument("--keep-float", default=",".join(INT8_KEEP_FLOAT),
                    help="comma-separated convolutions that stay float32 in an 8-bit model")
    args = ap.parse_args(argv)
    if bool(args.output) == bool(args.calibration_model):
        ap.error("give either --output or --calibration-model")
    if (args.precision == "int8") != bool(args.calibration):
        ap.error("--precision int8 goes with --calibration")
    try:
        if args.calibration_model:
            srg.save(esrgan_slim_calibration_model(args.keras_dir, args.network), args.calibration_model)
            return 0
        calibration = srq.read_calibration(args.calibration) if args.calibration else None
        model = esrgan_slim_model(args.keras_dir, args.width, args.height, TYPES[args.type],
                                  temporal=not args.no_temporal, sharpen=args.sharpen,
                                  calibration=calibration,
                                  keep_float=[k for k in args.keep_float.split(",") if k],
                                  network=args.network, back_projection=args.back_projection,
                                  clamp=clamp_levels(args.clamp))
    except (srg.ConversionError, OSError, ValueError, KeyError) as e:
        print("convert_esrgan_slim: %s" % e, file=sys.stderr)
        return 1
    srg.save(model, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
