#!/usr/bin/env python3
"""Prints the centre of a control in a skin layout, relative to its window:
    python3 scripts/layout_pos.py skin/layout/LAYOUT.xml CONTROL
Only controls placed by geometry are found (not those inside a Qt layout)."""
import sys
import xml.etree.ElementTree as ET


def find(el, name, ox, oy):
    for w in el.findall('widget'):
        g = w.find("property[@name='geometry']/rect")
        x = y = wd = h = 0
        if g is not None:
            x, y, wd, h = (int(g.find(k).text) for k in ("x", "y", "width", "height"))
        if w.get('name') == name:
            return ox + x + wd // 2, oy + y + h // 2
        r = find(w, name, ox + x, oy + y)
        if r:
            return r


p = find(ET.parse(sys.argv[1]).getroot(), sys.argv[2], 0, 0)
if not p:
    sys.exit("no control " + sys.argv[2])
print(p[0], p[1])
