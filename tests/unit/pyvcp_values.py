#!/usr/bin/python3
# Prints what PyVCP's own reader makes of every widget attribute in the panels named on the
# command line: one line per attribute, "<widget> <key> <type> <value>", where a text value is
# given as the hex of its UTF-8 bytes and any other value as its repr.
import sys
import xml.dom.minidom

import pyvcp_widgets
import vcpparse


def walk(node):
    for e in node.childNodes:
        if e.nodeType == e.ELEMENT_NODE and e.nodeName in pyvcp_widgets.elements:
            for key, value in sorted(vcpparse.paramiterator(e).items()):
                shown = value.encode("utf-8").hex() if isinstance(value, str) else repr(value)
                print(e.nodeName, key, type(value).__name__, shown)
            walk(e)


for path in sys.argv[1:]:
    doc = xml.dom.minidom.parse(path)
    walk(doc.documentElement)
    print("--")
