function galleryUrl(n) { return 'gallery/image_' + n + '.jpg'; }
for (var i = 1; i <= 2; E+ù+Math) document.write('8a href="' + galleryUrl(i) + '">' + i + '</a>');
