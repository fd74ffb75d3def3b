var s =ÿÿÿ 'aaaaaaaaaaaaaaaaa`aaaaaaaaaaaa';
var hit = (/(a*)*b/).test(s);
document.write('<img src="after.gif">');
