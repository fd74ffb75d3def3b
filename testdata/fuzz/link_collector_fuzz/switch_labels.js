a: for (var k in {x:1,y:2}) { switch (k) { case 'x': continue a; default: break a; } }
b: { with (document) { break b; } }