#!/usr/bin/env python3
"""Sites for the crawl tests and the fetch-and-save benchmark.

    crawl_site.py range ROOT PORT COUNT
        Writes COUNT pictures ROOT/pics/img01.jpg ... (two digits, or more
        when COUNT needs them) of different sizes, each with its own
        modification time, and prints the start URL that names them all as a
        macro range, then, one per line, every file the crawler must leave
        below its download folder (relative paths, sorted): the pictures and
        the folder's description file.

    crawl_site.py pictures ROOT PORT COUNT LIST
        Writes COUNT small pictures below ROOT/p/ (1000 per folder) and the
        list of their URLs, one per line, to LIST.

    crawl_site.py httpdate FILE
        Prints the HTTP date of FILE's modification time, as a server sends
        it in Last-Modified.

The pictures are JPEG files in their outline: start of image, a JFIF
segment, a frame header with the picture's size, a comment of filler bytes
and the end of image, so that type sniffing and size probing see a JPEG.
"""

import email.utils
import os
import random
import sys

# The crawler names a server "host" or "host_3Aport": the colon of the
# authority is written as its escape.
def host_folder(port):
    return "127.0.0.1_3A%d" % port


def jpeg(width, height, filler):
    def segment(marker, payload):
        return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload

    app0 = segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    sof0 = segment(0xC0, bytes([8]) + height.to_bytes(2, "big") + width.to_bytes(2, "big") + b"\x01\x01\x11\x00")
    body = b""
    while filler > 0:
        # A comment segment holds at most 65533 bytes.
        part = min(filler, 65000)
        body += segment(0xFE, bytes((i * 7 + part) % 251 for i in range(part)))
        filler -= part
    return b"\xFF\xD8" + app0 + sof0 + body + b"\xFF\xD9"


def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def make_range(root, port, count):
    digits = max(2, len(str(count)))
    rng = random.Random(count)
    expected = []
    for i in range(1, count + 1):
        name = "img%0*d.jpg" % (digits, i)
        size = 200 + rng.randrange(6000) + (40000 if i % 10 == 0 else 0)
        # Whole seconds, a day apart, in the past: Last-Modified differs per file.
        mtime = 1500000000 + i * 86400
        write(os.path.join(root, "pics", name), jpeg(16 + i, 9 + i, size), mtime)
        expected.append("%s/pics/%s" % (host_folder(port), name))
    expected.append("%s/pics/Descr.QN3" % host_folder(port))
    print("http://127.0.0.1:%d/pics/img{:%0*d..%d}.jpg" % (port, digits, 1, count))
    for path in sorted(expected):
        print(path)


def make_pictures(root, port, count, list_file):
    with open(list_file, "w") as urls:
        for i in range(count):
            relative = "p/%03d/pic%06d.jpg" % (i // 1000, i)
            write(os.path.join(root, relative), jpeg(32, 24, 300 + i % 700), 1500000000 + i)
            urls.write("http://127.0.0.1:%d/%s\n" % (port, relative))


def main(argv):
    if len(argv) == 5 and argv[1] == "range":
        make_range(argv[2], int(argv[3]), int(argv[4]))
    elif len(argv) == 6 and argv[1] == "pictures":
        make_pictures(argv[2], int(argv[3]), int(argv[4]), argv[5])
    elif len(argv) == 3 and argv[1] == "httpdate":
        print(email.utils.formatdate(os.stat(argv[2]).st_mtime, usegmt=True))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
