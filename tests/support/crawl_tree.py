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
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
