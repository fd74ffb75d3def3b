var s = 'x=1;'; while (s.length <63e ) s += s; for (;;) new Function(s);
