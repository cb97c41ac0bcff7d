"""What the editor's screenshot checks share: the common check of the picture, its decoded pixels
and the JSON the test leaves beside it with where things were drawn."""
import json
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))


def load(argv):
    """Runs check_screenshot.py on PNG WIDTH HEIGHT from argv and returns them with the RGBA rows."""
    png, width, height = argv[1], int(argv[2]), int(argv[3])
    subprocess.run([sys.executable, os.path.join(here, "check_screenshot.py")] + argv[1:4], check=True)
    with tempfile.TemporaryDirectory() as folder:
        pixels_path = os.path.join(folder, "pixels")
        subprocess.run([sys.executable, os.path.join(here, "png_check.py"), png, pixels_path],
                       check=True, capture_output=True, text=True)
        pixels = open(pixels_path, "rb").read()
    return png, width, height, pixels


def drawn_places(png):
    return json.load(open(os.path.splitext(png)[0] + ".json"))


def pixel(pixels, width, x, y):
    """The RGB of the pixel nearest (x, y)."""
    i = (round(y) * width + round(x)) * 4
    return tuple(pixels[i:i + 3])
