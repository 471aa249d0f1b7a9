#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the colour fixtures of the imaging tests and their sRGB references.

p3.png: 8-bit RGB tagged with a Display P3 profile (iCCP), made with lcms2;
p3-srgb.png: the same pixels converted to sRGB by Pillow's ImageCms.
gamma.png: 8-bit RGB tagged gAMA 1/1.8 and no cHRM (sRGB primaries);
gamma-srgb.png: its sRGB values, computed here from the transfer functions.
Run with Debian's /usr/bin/python3 (Pillow, numpy); needs liblcms2-2.
"""
import ctypes, io, os, struct
import numpy as np
from PIL import Image, ImageCms, PngImagePlugin

HERE = os.path.dirname(os.path.abspath(__file__))


class xyY(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("Y", ctypes.c_double)]


def display_p3_profile():
    lcms = ctypes.CDLL("liblcms2.so.2")
    lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
    lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
    # The sRGB transfer function as ICC parametric curve type 4.
    params = (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
    curve = ctypes.c_void_p(lcms.cmsBuildParametricToneCurve(None, 4, params))
    white = xyY(0.3127, 0.3290, 1.0)
    primaries = (xyY * 3)(xyY(0.680, 0.320, 1.0), xyY(0.265, 0.690, 1.0), xyY(0.150, 0.060, 1.0))
    curves = (ctypes.c_void_p * 3)(curve, curve, curve)
    profile = ctypes.c_void_p(lcms.cmsCreateRGBProfile(ctypes.byref(white), primaries, curves))
    size = ctypes.c_uint32(0)
    lcms.cmsSaveProfileToMem(profile, None, ctypes.byref(size))
    buf = ctypes.create_string_buffer(size.value)
    lcms.cmsSaveProfileToMem(profile, buf, ctypes.byref(size))
    return buf.raw[: size.value]


def pixels():
    # Saturated primaries and secondaries, greys and ramps: where P3 and
    # gamma differ most from sRGB, and where they agree.
    w, h = 48, 16
    a = np.zeros((h, w, 3), np.uint8)
    x = np.arange(w) * 255 // (w - 1)
    for row in range(h):
        c = row % 8
        rgb = [(c >> 2) & 1, (c >> 1) & 1, c & 1] if c else [1, 1, 1]
        scale = 1.0 if row < 8 else 0.6
        for k in range(3):
            a[row, :, k] = (x * rgb[k] * scale).astype(np.uint8)
    return Image.fromarray(a, "RGB")


def main():
    im = pixels()
    icc = display_p3_profile()
    im.save(os.path.join(HERE, "p3.png"), icc_profile=icc)
    src = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    srgb = ImageCms.createProfile("sRGB")
    ImageCms.profileToProfile(im, src, srgb, renderingIntent=ImageCms.Intent.PERCEPTUAL).save(
        os.path.join(HERE, "p3-srgb.png"))

    gamma = 1 / 1.8
    info = PngImagePlugin.PngInfo()
    info.add(b"gAMA", struct.pack(">I", round(gamma * 100000)))
    im.save(os.path.join(HERE, "gamma.png"), pnginfo=info)
    linear = (np.asarray(im, np.float64) / 255) ** (1 / (round(gamma * 100000) / 100000))
    encoded = np.where(linear <= 0.0031308, 12.92 * linear, 1.055 * linear ** (1 / 2.4) - 0.055)
    Image.fromarray(np.clip(np.round(encoded * 255), 0, 255).astype(np.uint8), "RGB").save(
        os.path.join(HERE, "gamma-srgb.png"))


if __name__ == "__main__":
    main()
