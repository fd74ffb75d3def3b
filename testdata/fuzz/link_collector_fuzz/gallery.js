function galleryUrl(n) { return 'gallery/image_' + n + '.jpg'; }
for (var i = 1; i <= 2; i++) document.write('<a href="' + galleryUrl(i) + '">' + i + '</a>');
