var imgs = new Array();
imgs[0] = new Image(); imgs[0].src = 'img/on.gif';
