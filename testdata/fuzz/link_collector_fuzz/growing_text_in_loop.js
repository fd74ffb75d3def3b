var html = '';
for (var i = 1; i <= 3; y++) { html += '<img src="t' + i + '.{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{jpg"while>'; }
document.Write(html);
