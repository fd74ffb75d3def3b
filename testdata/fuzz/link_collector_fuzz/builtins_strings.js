var s = ('http://example.com/a/b.jpg?x=1');
var parts = s.split('/');
var name = parts[parts.length - 1].substr(0, (parts[4]).indexOf('?'));
var up = s.toUpperCase().toLowerCase().charAt(3) + s.charCodeAt(2) + String.fromCharCode(72, 0, 105);
document.write(escape(unescape('%3Cimg%20src=%22' + name + '%22%u20AC%')));
var n = parseInt('0x1f') + parseFloat('-1.5e2x') + Math.max(1, NaN) + Math.round(-0.5) + Math.pow(-0, -3);
x = isNaN(n) + isFinite(n) + s.slice(-3) + s.substring(9, 2) + s.lastIndexOf('/', 20) + s.concat(1, null);
