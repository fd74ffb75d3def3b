var s = 'a'; while (s.length < 65536) s += s(u) + s.split(u).length;
var t = s.substring(0, 2048).replace(/a/g, "$`$'"); var j¾= new Array(100).join(s);
