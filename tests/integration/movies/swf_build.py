#!/usr/bin/env python3
"""Writes Flash movies for the crawl tests.

Usage: swf_build.py OUT.swf [--compress] [--geturl URL]... [--pool STRING]...
       [--sprite-geturl URL]... [--button-geturl URL]...
Each --geturl becomes an ActionGetURL in a DoAction tag of the main timeline,
--pool strings one constant pool, --sprite-geturl an ActionGetURL inside a
DefineSprite's DoAction, --button-geturl one in a DefineButton2's
condition-action record. --compress writes a "CWS" movie.
"""
import argparse
import struct
import zlib


def tag(code, data, long_form=False):
    if long_form or len(data) >= 63:
        return struct.pack("<HI", (code << 6) | 63, len(data)) + data
    return struct.pack("<H", (code << 6) | len(data)) + data


def action(code, payload):
    return struct.pack("<BH", code, len(payload)) + payload


def get_url(url, target=""):
    return action(0x83, url.encode("latin-1") + b"\0" + target.encode("latin-1") + b"\0")


def push(text):
    return action(0x96, b"\0" + text.encode("latin-1") + b"\0")


def pool(strings):
    payload = struct.pack("<H", len(strings)) + b"".join(s.encode("latin-1") + b"\0" for s in strings)
    return action(0x88, payload)


def do_action(actions):
    return tag(12, b"".join(actions) + b"\0")


def sprite(inner_tags, sprite_id=1):
    return tag(39, struct.pack("<HH", sprite_id, 1) + b"".join(inner_tags) + tag(0, b""))


def button(urls, button_id=2):
    records = b""
    for n, url in enumerate(urls):
        actions = get_url(url) + b"\0"
        last = n == len(urls) - 1
        size = 0 if last else 4 + len(actions)
        records += struct.pack("<HH", size, 8) + actions
    # id, flags, action offset (from the offset field: itself and the end of
    # the character records), the end of the character records.
    return tag(34, struct.pack("<HBH", button_id, 0, 3) + b"\0" + records)


def movie(tags, compress=False, version=8):
    rect = bytes([15 << 3]) + b"\0" * 8  # 15-bit fields, all zero
    body = rect + struct.pack("<HH", 12 << 8, 1) + b"".join(tags) + tag(0, b"")
    length = 8 + len(body)
    if compress:
        return b"CWS" + bytes([version]) + struct.pack("<I", length) + zlib.compress(body)
    return b"FWS" + bytes([version]) + struct.pack("<I", length) + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--compress", action="store_true")
    parser.add_argument("--geturl", action="append", default=[])
    parser.add_argument("--pool", action="append", default=[])
    parser.add_argument("--sprite-geturl", action="append", default=[])
    parser.add_argument("--button-geturl", action="append", default=[])
    args = parser.parse_args()
    tags = []
    if args.pool:
        tags.append(do_action([pool(args.pool)]))
    if args.geturl:
        tags.append(do_action([push("go") + get_url(u, "_blank") for u in args.geturl]))
    if args.sprite_geturl:
        tags.append(sprite([do_action([push("go") + get_url(u) for u in args.sprite_geturl])]))
    if args.button_geturl:
        tags.append(button(args.button_geturl))
    with open(args.out, "wb") as f:
        f.write(movie(tags, args.compress))


if __name__ == "__main__":
    main()
