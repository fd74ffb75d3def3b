var html = '';
for (var i = 1; i <= 3; i++) { html += '<img src="t' + i + '.jpg">'; }
document.write(html);
