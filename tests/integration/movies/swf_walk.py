#!/usr/bin/env python3
"""Re-parses a Flash movie on its own terms and checks its structure.

Usage: swf_walk.py MOVIE
Prints one JSON object: {"ok": bool, "error": text, "urls": [ActionGetURL
URLs], "pool": [constant-pool strings], "targets": [ActionGetURL targets]}.
Every tag must lie inside its parent (the file, or its DefineSprite); the
header's file length must equal the file's size; every DoAction action record
and every DefineButton2 condition-action record must fit its tag. Exit status
0 when ok, 1 otherwise.
"""
import json
import struct
import sys
import zlib


class Bad(Exception):
    pass


def walk_actions(data, start, end, out):
    at = start
    while at < end:
        code = data[at]
        if code == 0:
            return
        if code < 0x80:
            at += 1
            continue
        if at + 3 > end:
            raise Bad("action header past its record at %d" % at)
        length = struct.unpack_from("<H", data, at + 1)[0]
        body = data[at + 3:at + 3 + length]
        if at + 3 + length > end:
            raise Bad("action 0x%02x at %d runs past its record" % (code, at))
        if code == 0x83:
            parts = body.split(b"\0")
            if len(parts) < 3:
                raise Bad("GetURL at %d lacks its strings" % at)
            out["urls"].append(parts[0].decode("latin-1"))
            out["targets"].append(parts[1].decode("latin-1"))
        elif code == 0x88:
            count = struct.unpack_from("<H", body, 0)[0]
            strings = body[2:].split(b"\0")
            if len(strings) < count + 1:
                raise Bad("constant pool at %d holds fewer strings than it counts" % at)
            out["pool"].extend(s.decode("latin-1") for s in strings[:count])
        at += 3 + length
    raise Bad("actions without their end byte")


def walk_button(data, start, end, out):
    offset_field = start + 3
    offset = struct.unpack_from("<H", data, offset_field)[0]
    if offset == 0:
        return
    record = offset_field + offset
    while True:
        if record + 4 > end:
            raise Bad("button record at %d past its tag" % record)
        size = struct.unpack_from("<H", data, record)[0]
        record_end = end if size == 0 else record + size
        if record_end > end:
            raise Bad("button record at %d runs past its tag" % record)
        walk_actions(data, record + 4, record_end, out)
        if size == 0:
            return
        record = record_end


def walk_tags(data, start, end, out):
    at = start
    while at < end:
        if at + 2 > end:
            raise Bad("tag header past its parent at %d" % at)
        header = struct.unpack_from("<H", data, at)[0]
        code, length, head = header >> 6, header & 63, 2
        if length == 63:
            if at + 6 > end:
                raise Bad("long tag header past its parent at %d" % at)
            length = struct.unpack_from("<I", data, at + 2)[0]
            head = 6
        tag_end = at + head + length
        if tag_end > end:
            raise Bad("tag %d at %d runs past its parent (%d > %d)" % (code, at, tag_end, end))
        if code in (12, 59):
            walk_actions(data, at + head + (2 if code == 59 else 0), tag_end, out)
        elif code == 39:
            walk_tags(data, at + head + 4, tag_end, out)
        elif code == 34:
            walk_button(data, at + head, tag_end, out)
        if code == 0:
            return
        at = tag_end


def walk(data):
    out = {"ok": False, "error": "", "urls": [], "pool": [], "targets": []}
    try:
        if data[:3] in (b"CWS", b"FWC"):
            data = data[:8] + zlib.decompress(data[8:])
        elif data[:3] != b"FWS":
            raise Bad("not a Flash movie")
        declared = struct.unpack_from("<I", data, 4)[0]
        if declared != len(data):
            raise Bad("file length %d, size %d" % (declared, len(data)))
        bits = data[8] >> 3
        first = 12 + (5 + 4 * bits + 7) // 8
        walk_tags(data, first, len(data), out)
        out["ok"] = True
    except (Bad, struct.error, IndexError, zlib.error) as error:
        out["error"] = str(error) or type(error).__name__
    return out


def main():
    with open(sys.argv[1], "rb") as f:
        result = walk(f.read())
    print(json.dumps(result))
    return 0 if result["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
