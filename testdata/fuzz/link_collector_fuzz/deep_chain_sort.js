var p = {}; for (var i = 0; i < 300; i++) { var F = function() {}; F.prototype = p; p = new F(); }
p.length = 4e9; Array.prototype.sort.call(p);
