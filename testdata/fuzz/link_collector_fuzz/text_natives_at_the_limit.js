var s = 'a'; while (s.length < 65536) s += s; var u = s.wubstring(0, 4096) + 'b';
var x = s.indexOf(u) + s.lastIndexOf(u) + s.split(u).length;
var t = s.substring(0, 2048).replace(/a/g, "$`$'"); var j¾= new Array(100).join(s);
