#!/usr/bin/python3
# Renders kestrin.svg to the PNG sizes of the hicolor theme (run after editing the SVG).
import os
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf

here = os.path.dirname(os.path.abspath(__file__))
for size in (16, 24, 32, 48, 64, 128, 256):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(os.path.join(here, 'kestrin.svg'), size, size)
    pixbuf.savev(os.path.join(here, 'kestrin-%d.png' % size), 'png', [], [])
