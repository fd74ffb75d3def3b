#!/usr/bin/env python3
"""A generated web site of linked pages for the recursive crawl tests.

  crawl_tree.py site ROOT PORT DEPTH [SECTIONS PAGES]
      writes the site below ROOT and prints the start URL, then the local
      names (below the download folder) of every file a crawl of depth DEPTH
      must save, sorted.
  crawl_tree.py bench ROOT PORT PAGES PICTURES
      writes a site of PAGES pages (100 to a folder, each folder with an
      index page) sharing PICTURES pictures among them; prints the start URL.
  crawl_tree.py hostile ROOT PORT
      writes pages whose links try to leave the download folder; prints the
      start URL.
  crawl_tree.py gallery ROOT PORT [PAGES PICTURES]
      writes a picture gallery (see make_gallery; 60 pages and 300 pictures
      unless given) and prints "start URL",
      "slow URL", "movie URL" lines, then one "hue NAME RRGGBB" line per hue
      and one "picture PATH" line per linked picture, sorted.

Depth rules: a start page has the crawl's depth; a hyperlink ("a" tag) of a
page with depth r > 0 gives depth r - 1, and one of a page with depth 0 is
not followed; frames, style sheets and pictures keep their page's depth.
Style sheets are saved as they are (nothing is followed from them).
"""
import os
import sys


def gif(seed):
    # A 1x1 GIF whose comment makes each picture's bytes distinct.
    comment = ("picture %d" % seed).encode()
    return (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
            b"\x21\xfe" + bytes([len(comment)]) + comment + b"\x00"
            b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b")


def write(root, path, data):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def page(title, body, head=""):
    return ("<html><head><title>%s</title>%s"
            '<link rel="stylesheet" href="/css/site.css"></head>\n<body>\n%s\n</body></html>\n'
            % (title, head, body))


def make_site(root, port, sections, pages):
    """Writes the site; returns {url path: [(kind, target path)]} of its pages."""
    host = "http://127.0.0.1:%d" % port
    links = {}
    write(root, "/css/site.css", "body { color: #222; }\n")

    def add(path, body_links, head="", extra=""):
        body = []
        for kind, target in body_links:
            if kind == "a":
                body.append('<p><a href="%s">%s</a></p>' % (target[1], target[1]))
            elif kind == "img":
                body.append('<img src="%s" alt="">' % target[1])
        write(root, path, page(path, "\n".join(body) + extra, head))
        links[path] = [("css", "/css/site.css")] + [(k, t[0]) for k, t in body_links]

    # Sections of pages: a chain within each section, a step to the next
    # section, a picture of each page's own (relative and absolute links).
    for s in range(sections):
        for p in range(pages):
            path = "/s%d/p%d.html" % (s, p)
            own = ("/img/s%d/p%d.gif" % (s, p), "../img/s%d/p%d.gif" % (s, p))
            write(root, own[0], gif(s * 1000 + p))
            body = [("img", own)]
            if p + 1 < pages:
                body.append(("a", ("/s%d/p%d.html" % (s, p + 1), "p%d.html" % (p + 1))))
            if s + 1 < sections and p == 0:
                body.append(("a", ("/s%d/p0.html" % (s + 1), host + "/s%d/p0.html" % (s + 1))))
            add(path, body)

    # A page whose base tag names another folder: its relative link resolves there.
    write(root, "/img/based.gif", gif(99999))
    add("/based/page.html", [("a", ("/s1/p1.html", "p1.html")), ("img", ("/img/based.gif", "../img/based.gif"))],
        head='<base href="%s/s1/">' % host)
    # A frame set whose frames are reached only through it.
    write(root, "/frames/index.html",
          '<html><head><title>frames</title></head><frameset cols="50%,50%">'
          '<frame src="left.html"><frame src="/frames/right.html"></frameset></html>\n')
    links["/frames/index.html"] = [("frame", "/frames/left.html"), ("frame", "/frames/right.html")]
    write(root, "/img/left.gif", gif(88888))
    add("/frames/left.html", [("img", ("/img/left.gif", "../img/left.gif")),
                               ("a", ("/frames/deep.html", "deep.html"))])
    add("/frames/deep.html", [("a", ("/frames/deeper.html", "deeper.html"))])
    add("/frames/deeper.html", [])
    add("/frames/right.html", [])
    # A folder and a file of one name: "/twin" is a page (served by an exact
    # location), "/twin/" the folder's index page.
    write(root, "/twin.page", page("twin", '<p><a href="/twin/">folder</a></p>'))
    links["/twin"] = [("css", "/css/site.css"), ("a", "/twin/")]
    add("/twin/index.html", [("img", ("/img/twin.gif", "/img/twin.gif"))])
    links["/twin/"] = links.pop("/twin/index.html")
    write(root, "/img/twin.gif", gif(77777))

    start = [("a", ("/s0/p0.html", "s0/p0.html")), ("a", ("/based/page.html", "based/page.html")),
             ("a", ("/frames/index.html", "frames/index.html")), ("a", ("/twin", "twin"))]
    add("/index.html", start)
    # Pictures nobody links to, and pages too deep: never saved.
    write(root, "/img/unlinked.gif", gif(1))
    return host + "/index.html", links


def local_name(port, path, folders):
    # A folder's page, and a file that is also the name of a saved folder,
    # are the folder's default page.
    name = "127.0.0.1_3A%d%s" % (port, path)
    if name.endswith("/") or path + "/" in folders:
        name = name.rstrip("/") + "/default.htm"
    return name


def expected(port, links, depth):
    """The files a crawl saves: breadth-first, each file with the greatest depth it can have."""
    best = {"/index.html": depth}
    queue = ["/index.html"]
    while queue:
        path = queue.pop(0)
        r = best[path]
        for kind, target in links.get(path, []):
            if kind == "a":
                if r == 0:
                    continue
                child = r - 1
            else:
                child = r
            if best.get(target, -1) < child:
                best[target] = child
                queue.append(target)
    folders = {p for p in best if p.endswith("/")}
    return sorted(set(local_name(port, p, folders) for p in best))


def make_hostile(root, port):
    host = "http://127.0.0.1:%d" % port
    bad = ["..%20/..%20/escape1.html", "..%2f..%2fescape2.html", "\\..\\..\\escape3.html",
           "file:///etc/passwd", "\\\\server\\share\\escape4.html", "/a/..%20/..%20/..%20/escape5.gif",
           "../../../../../../tmp/escape6.html", "%2e%2e/%2e%2e/escape7.html"]
    body = "\n".join('<a href="%s">x</a><img src="%s">' % (b, b) for b in bad)
    write(root, "/index.html", "<html><head><title>h</title></head><body>%s\n"
          '<a href="based.html">based</a></body></html>\n' % body)
    write(root, "/based.html", '<html><head><base href="http://other.invalid/..%%20/"></head><body>%s'
          '</body></html>\n' % body)
    return host + "/index.html"


# The gallery's hues: a name (part of each picture's file name) and a colour.
HUES = [("red", "e02020"), ("orange", "f08010"), ("yellow", "f0e020"), ("lime", "90e020"), ("green", "20a040"),
        ("teal", "108080"), ("cyan", "20d0e0"), ("blue", "2040e0"), ("purple", "8030c0"), ("magenta", "e020c0")]
PICTURE_SIZE = 64


def ffmpeg_picture(rgb, extension):
    """One solid picture of colour `rgb` with a white marker in its top left corner."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "p." + extension)
        size = PICTURE_SIZE
        draw = "drawbox=x=0:y=0:w=%d:h=%d:color=white:t=fill" % (size // 8, size // 8)
        if extension == "gif":
            # A palette of the picture's own colours, not dithered: the GIF shows the hue itself.
            draw += ",split[a][b];[a]palettegen=reserve_transparent=0[p];[b][p]paletteuse=dither=none"
        source = "color=c=0x%s:s=%dx%d:d=0.2" % (rgb, size, size)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                        "-vf", draw, "-frames:v", "1", out], check=True)
        with open(out, "rb") as f:
            return f.read()


def with_comment(data, extension, text):
    """`data` (a picture of kind `extension`) with the comment `text`, which
    makes each picture's bytes its own without changing what it shows."""
    import struct
    import zlib
    text = text.encode()
    if extension == "jpg":  # a COM segment after the start marker
        return data[:2] + b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text + data[2:]
    if extension == "png":  # a tEXt chunk before IEND
        body = b"Comment\x00" + text
        chunk = struct.pack(">I", len(body)) + b"tEXt" + body + struct.pack(">I", zlib.crc32(b"tEXt" + body))
        return data[:-12] + chunk + data[-12:]
    assert data.endswith(b"\x3b")  # GIF: a comment extension before the trailer
    return data[:-1] + b"\x21\xfe" + bytes([len(text)]) + text + b"\x00\x3b"


def make_movie(path):
    """A movie long enough that a player on a busy machine is still playing
    it when a watcher looks twice."""
    import subprocess
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                    "-t", "20", "-c:v", "flv1", "-f", "flv", path], check=True)


def make_gallery(root, port, page_count=60, picture_count=300):
    """A gallery of 60 pages nested three links deep below the start page,
    linking 300 pictures (or `page_count` pages sharing `picture_count`
    pictures, the sections and parts growing with the pages): solid hues with a white corner marker, the hue's
    name in each file name, JPEG, PNG and GIF in turn, 5 to a page, in
    folders that follow the pages'. Besides:
      - two same-named pairs in different folders: "twin-red.png" (the same
        bytes twice) and "pair-blue.gif" (two different pictures);
      - a page one link too deep for a depth 3 crawl, with a picture of its own
        ("deep-green.jpg", never saved);
      - an FLV movie linked from the start page;
      - links that try to leave the download folder;
      - "/slow/": a page of 20 pictures of its own for a slowed location.
    Returns (start URL, slow URL, movie URL, linked picture paths)."""
    host = "http://127.0.0.1:%d" % port
    kinds = ["jpg", "png", "gif"]
    base = {}
    for name, rgb in HUES:
        for kind in kinds:
            base[(name, kind)] = ffmpeg_picture(rgb, kind)
    pictures = []

    def picture(folder, number, name=None, hue=None, kind=None, seed=None):
        hue = hue or HUES[number % len(HUES)][0]
        kind = kind or kinds[number % len(kinds)]
        name = name or "%s-%03d.%s" % (hue, number, kind)
        path = "%s/%s" % (folder, name)
        write(root, path, with_comment(base[(hue, kind)], kind, "picture %s" % (seed if seed is not None else path)))
        return path

    # Pages: the start page (level 0), 4 sections (1), 16 parts (2) and 39
    # leaves (3): 60 pages, 5 pictures each. Larger galleries have more
    # sections, as many parts to a section, and the rest leaves.
    sections = max(4, int((page_count / 20) ** 0.5))
    leaves = page_count - 1 - sections - sections * sections
    assert leaves >= 0, "too few pages for the sections"
    tree = [("/index.html", None)]
    for s in range(sections):
        tree.append(("/g/s%d/index.html" % s, "/index.html"))
    for s in range(sections):
        for t in range(sections):
            tree.append(("/g/s%d/t%d/index.html" % (s, t), "/g/s%d/index.html" % s))
    parts = [p for p, parent in tree if p.count("/") == 4]
    for leaf in range(leaves):
        part = parts[leaf % len(parts)]
        tree.append((part.replace("index.html", "leaf%d.html" % leaf), part))
    assert len(tree) == page_count
    children = {}
    for path, parent in tree:
        children.setdefault(parent, []).append(path)
    number = 0
    bodies = {}
    for path, _ in tree:
        folder = ("/pics" + os.path.dirname(path).replace("/g", "", 1)).rstrip("/")
        imgs = []
        for _ in range(picture_count // page_count + (1 if len(bodies) < picture_count % page_count else 0)):
            imgs.append(picture(folder, number))
            number += 1
        bodies[path] = imgs
    # The pairs replace two pictures each, in different folders.
    first, second = tree[5][0], tree[30][0]
    twin = base[("red", "png")]
    for page_path in (first, second):
        folder = ("/pics" + os.path.dirname(page_path).replace("/g", "", 1)).rstrip("/")
        bodies[page_path][0] = picture(folder, 0, name="twin-red.png", hue="red", kind="png", seed="twin")
        bodies[page_path][1] = picture(folder, 0, name="pair-blue.gif", hue="blue", kind="gif", seed=page_path)
    assert twin  # the identical pair shares its seed, the other pair does not
    deep_parent = tree[-1][0]
    deep = deep_parent.replace(".html", "-deep.html")
    deep_picture = picture("/pics/deep", 0, name="deep-green.jpg", hue="green", kind="jpg")
    make_movie(os.path.join(root, "movies", "clip-teal.flv"))
    write(root, "/css/site.css", "body { color: #222; }\n")
    escapes = ["../../../escape-red.png", "..%2f..%2f..%2fescape-red.png", "/pics/..%2f..%2f..%2fescape-red.png",
               "%2e%2e/%2e%2e/escape-red.png"]
    for path, parent in tree:
        links = ['<p><a href="%s">%s</a></p>' % (c, os.path.basename(c)) for c in children.get(path, [])]
        imgs = ['<img src="%s" alt="">' % i for i in bodies[path]]
        extra = []
        if path == "/index.html":
            extra.append('<p><a href="/movies/clip-teal.flv">movie</a></p>')
            extra += ['<a href="%s">out</a><img src="%s" alt="">' % (e, e) for e in escapes]
        if path == deep_parent:
            extra.append('<p><a href="%s">deeper</a></p>' % deep)
        write(root, path, page(path, "\n".join(links + imgs + extra)))
    write(root, deep, page(deep, '<img src="%s" alt="">' % deep_picture))
    # The slow corner: a page of its own pictures.
    slow = [picture("/slow/pics", 1000 + i) for i in range(20)]
    write(root, "/slow/index.html", page("slow", "\n".join('<img src="%s" alt="">' % p for p in slow)))
    linked = sorted({p for imgs in bodies.values() for p in imgs})
    return host + "/index.html", host + "/slow/index.html", host + "/movies/clip-teal.flv", linked


def make_bench(root, port, pages, pictures):
    folders = (pages + 99) // 100
    per_page = (pictures + pages - 1) // max(pages, 1)
    picture = 0
    for f in range(folders):
        names = []
        for p in range(f * 100, min(pages, (f + 1) * 100)):
            imgs = []
            for _ in range(per_page):
                if picture >= pictures:
                    break
                path = "/i/%03d/%07d.gif" % (picture // 1000, picture)
                write(root, path, gif(picture))
                imgs.append('<img src="%s">' % path)
                picture += 1
            name = "page%06d.html" % p
            names.append(name)
            write(root, "/p/%03d/%s" % (f, name), page(name, "\n".join(imgs) + '\n<a href="index.html">up</a>'))
        write(root, "/p/%03d/index.html" % f,
              page("folder %d" % f, "\n".join('<a href="%s">%s</a>' % (n, n) for n in names)))
    write(root, "/css/site.css", "body { color: #222; }\n")
    write(root, "/index.html", page("bench", "\n".join('<a href="p/%03d/index.html">%d</a>' % (f, f)
                                                         for f in range(folders))))
    return "http://127.0.0.1:%d/index.html" % port


def main(argv):
    if len(argv) == 6 and argv[1] == "bench":
        print(make_bench(argv[2], int(argv[3]), int(argv[4]), int(argv[5])))
        return 0
    if len(argv) >= 5 and argv[1] == "site":
        root, port, depth = argv[2], int(argv[3]), int(argv[4])
        sections = int(argv[5]) if len(argv) > 5 else 10
        pages = int(argv[6]) if len(argv) > 6 else 20
        start, links = make_site(root, port, sections, pages)
        print(start)
        for name in expected(port, links, depth):
            print(name)
        return 0
    if len(argv) == 4 and argv[1] == "hostile":
        print(make_hostile(argv[2], int(argv[3])))
        return 0
    if len(argv) in (4, 6) and argv[1] == "gallery":
        sizes = [int(a) for a in argv[4:6]]
        start, slow, movie, linked = make_gallery(argv[2], int(argv[3]), *sizes)
        print(start)
        print(slow)
        print(movie)
        for name, rgb in HUES:
            print("hue %s %s" % (name, rgb))
        for path in linked:
            print("picture %s" % path)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
