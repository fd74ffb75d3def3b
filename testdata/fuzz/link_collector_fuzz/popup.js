function popup(u) { window.open(u, 'win', 'width=400'); }
popup('large/p1.jpg');
