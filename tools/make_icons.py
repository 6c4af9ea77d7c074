#!/usr/bin/env python3
"""Draws the window icons assets/icon_{256,128,64,32,16}.png with ImageMagick:
an antenna mast sending radio waves, on a blue rounded square.

Run from the repository root; commit the PNGs it writes.
"""
import math
import os
import subprocess
import sys
import tempfile

CX, CY = 512, 400  # the mast's top, centre of the waves


def arc(radius, centre_deg, half_span_deg, width, steps=160):
    """A thick arc with round ends, as a run of overlapping discs."""
    out = []
    for i in range(steps + 1):
        a = math.radians(centre_deg - half_span_deg + 2 * half_span_deg * i / steps)
        x, y = CX + radius * math.cos(a), CY + radius * math.sin(a)
        out.append(f"circle {x:.1f},{y:.1f} {x + width / 2:.1f},{y:.1f}")
    return "\n".join(out)


def mvg():
    lines = [
        "fill '#1f5fa8'", "stroke none",
        "roundrectangle 24,24 1000,1000 190,190",
        "fill '#ffb74d'",
    ]
    for radius, span in ((150, 38), (272, 34), (394, 30)):
        lines.append(arc(radius, 180, span, 58))
        lines.append(arc(radius, 0, span, 58))
    lines += [
        "fill none", "stroke '#ffffff'", "stroke-width 56", "stroke-linejoin round",
        "line 512,440 390,890", "line 512,440 634,890",
        "line 445,690 579,690",
        "stroke none", "fill '#ffffff'",
        f"circle {CX},{CY} {CX},{CY - 72}",
    ]
    return "\n".join(lines)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "assets"
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        master = os.path.join(tmp, "master.png")
        subprocess.run(["convert", "-size", "1024x1024", "xc:none", "-draw", mvg(), "PNG32:" + master],
                       check=True)
        for size in (256, 128, 64, 32, 16):
            subprocess.run(["convert", master, "-filter", "Lanczos", "-resize", f"{size}x{size}", "-strip",
                            "-define", "png:exclude-chunks=date,time",
                            "PNG32:" + os.path.join(out, f"icon_{size}.png")], check=True)


if __name__ == "__main__":
    main()
