var fact = function f(n) { return n <= 1 ? 1 : n * f(n - 1); }; fact(40);
function g(a) { arguments[0] = 5; return a; } g(1);