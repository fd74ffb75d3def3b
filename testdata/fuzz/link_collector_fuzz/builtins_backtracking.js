var s = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa';
var hit = (/(a*)*b/).test(s);
document.write('<img src="after.gif">');
