var u = "a\"b" + x/2 + /re[/]g/gi.test(s);
