var s = 'x=1;'; while (s.length < 6e4) s += s; for (;;) new Function(s);
