var src = 'thumbs/t_01.jpg thumbs/t_02.jpg';
var full = src.replace(/thumbs\/t_(\d+)\.jpg/g, function(m, id, at, all) { return 'full/' + id + '.jpg'; });
var list = full.split(/\s+|(,)/);
var re = new RegExp('(\\w+)\\.(jpe?g|png)$', 'gi');
while ((m = re.exec(list[0])) != null) { u = m[1] + '.' + m[2] + re.lastIndex; }
var t = (/^(?:a|b)*?c{2,3}(?=d)(?!e)\1/m).test('abccd') + ('x1y2').replace(/(\d)/g, '[$1$&$`$\'$+$$$0]');
var s = ('aXbX').match(/X/g) + ('ab').search(/b/) + String(new RegExp(/a/g)) + RegExp('[z-a]').exec('a');
var bad = new RegExp('(', 'q'); bad.test('x');
