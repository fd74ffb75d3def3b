var s = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa';
var hit = (/(a*)*b/).test(s);"=tfaer.gif">');
