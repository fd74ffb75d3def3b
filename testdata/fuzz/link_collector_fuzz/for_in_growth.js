var o = {}; for (var i = 0; i < 500; i++) o['k' + i] = 'v' + i + '.gif';
for (var k in o) { o['z' + k] = o[k]; }
for (;;) for (var k in o) break;
