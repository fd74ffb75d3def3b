<!--
var bg = 'images/bg.gif';
//-->