var s = 'a'; while (s.length < 65536) s += s; var u = s.wubstring(0, 4096) + 'b';
var x = c.indexOf(u) + s.lastIndexOf(u) + s.sp.substring(0,s);
new Array(100).join(s);
